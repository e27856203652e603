#pragma once

// A private PulseAudio daemon with one null sink, for tests of sound: nothing is heard, and what
// plays into the sink can be recorded from its monitor. It runs as the test user in a runtime
// directory of its own, answers only on its own socket (anonymous clients), and talks to no
// system daemon, D-Bus or X server. Ends with the object, and with the thread that made it
// should the test process die without unwinding.

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

class PulseServer
{
public:
    // Throws std::runtime_error when the daemon does not answer within ~15 s.
    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // For PULSE_SERVER: "unix:<dir>/native".
    std::string address() const { return "unix:" + m_dir + "/native"; }

    // What plays into the sink, recorded from its monitor as 44.1 kHz 16-bit stereo PCM while
    // the object lives.
    class Recording
    {
    public:
        Recording(const PulseServer& server, std::string path);
        ~Recording();
        Recording(const Recording&) = delete;
        Recording& operator=(const Recording&) = delete;
        // The left channel so far.
        std::vector<std::int16_t> samples() const;

    private:
        std::string m_path;
        pid_t m_pid = -1;
    };

private:
    std::string m_dir;
    pid_t m_pid = -1;
};

namespace peers {

constexpr int recordingRate = 44100;

// What a recording holds: the longest stretch of sound in it (louder than faint noise, in 10 ms
// windows) and the frequency of that stretch from its zero crossings, for a tone.
struct ToneMeasure
{
    std::chrono::milliseconds sounding{0};
    double hertz = 0;
};
ToneMeasure measureTone(const std::vector<std::int16_t>& samples, int rate = recordingRate);

} // namespace peers
