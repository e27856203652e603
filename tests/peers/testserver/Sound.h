#pragma once

// The server's end of the sound channel (static virtual channel "rdpsnd"), on FreeRDP's rdpsnd
// server: it offers one format, 44.1 kHz 16-bit stereo PCM, and plays tones in it, paced as a
// real server paces its sound. FreeRDP reads the client's answers on a thread of its own;
// everything else runs on the server's thread. Log lines (prefixed "conn N: "):
//   sound opened / client has no sound channel
//   sound ready                 (the client takes the format: tones can play)
//   client takes no 44.1 kHz 16-bit stereo PCM
//   tone sent                   (the whole tone went out)

#include "Job.h"

#include <winpr/wtypes.h>

#include <atomic>
#include <cstdint>
#include <memory>

typedef struct _rdpsnd_server_context RdpsndServerContext;

namespace testserver {

class Sound
{
public:
    // `vcm`: the connection's virtual channel manager.
    Sound(HANDLE vcm, LogFunction log);
    ~Sound();
    Sound(const Sound&) = delete;
    Sound& operator=(const Sound&) = delete;

    // Opens the channel if the client joined it and offers the format.
    bool open();
    bool isOpen() const { return m_context != nullptr; }
    // The client took the format: tones can play.
    bool ready() const { return m_ready.load(std::memory_order_acquire); }

    // tone: a sine of `hertz` for `milliseconds` (rounded up to whole 50 ms blocks), sent in
    // step with its playing time; the job logs "tone sent" when the last block went out.
    std::unique_ptr<Job> startTone(std::uint32_t hertz, std::uint32_t milliseconds);

private:
    friend class Tone;
    static void onActivated(RdpsndServerContext* context);

    HANDLE m_vcm;
    LogFunction m_log;
    RdpsndServerContext* m_context = nullptr;
    std::atomic<bool> m_ready{false};
};

} // namespace testserver
