#pragma once

// The server's end of the clipboard channel (static virtual channel "cliprdr"), written on the
// channel API rather than FreeRDP's cliprdr server so that it can misbehave on purpose and never
// holds more of the client's data than one channel PDU. Runs on the server's thread.
//
// Handshake: Capabilities (long format names) and Monitor Ready once the session is active; the
// client's first Format List makes it ready. Every client Format List is confirmed, and when it
// offers CF_UNICODETEXT that text is asked for. Log lines (prefixed "conn N: "):
//   clipboard opened / client has no clipboard channel
//   clipboard ready
//   clip list from client: N formats
//   clip request FORMAT        (the client asks for a format, decimal id; 13 = CF_UNICODETEXT)
//   clip answer N bytes        (what the server sent back, null included) / clip answer refused
//   clip data N bytes          (the client's clipboard data as it arrived) / clip data failed

#include "Job.h"

#include <winpr/wtypes.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testserver {

class Clipboard
{
public:
    // `vcm`: the connection's virtual channel manager.
    Clipboard(HANDLE vcm, LogFunction log);
    ~Clipboard();
    Clipboard(const Clipboard&) = delete;
    Clipboard& operator=(const Clipboard&) = delete;

    // Opens the channel if the client joined it, and starts the handshake.
    bool open();
    bool isOpen() const { return m_channel != nullptr; }
    // The client completed the handshake: commands can run.
    bool ready() const { return m_ready; }
    // Signalled while the client's PDUs wait to be read; null before open().
    HANDLE event() const { return m_event; }
    // Reads and answers what the client sent.
    void handleInput();

    // clip-text: offers CF_UNICODETEXT; each request gets `bytes` of text and a null.
    bool offerText(std::uint32_t bytes);
    // clip-unrequested: a Format Data Response with `bytes` of text and a null, unasked.
    bool sendUnrequested(std::uint32_t bytes);
    // clip-lists: `count` format lists over `milliseconds`; the job logs "clip-lists done, N
    // requests (M of K lists confirmed)".
    std::unique_ptr<Job> startLists(std::uint32_t count, std::uint32_t milliseconds);

private:
    friend class FormatListSeries;

    void handlePdu(std::uint16_t type, std::uint16_t flags, const BYTE* body, std::uint32_t size);
    void handleCapabilities(const BYTE* body, std::uint32_t size);
    void handleFormatList(const BYTE* body, std::uint32_t size);
    void handleDataRequest(const BYTE* body, std::uint32_t size);
    bool send(std::uint16_t type, std::uint16_t flags, const std::vector<BYTE>& body);
    bool sendTextList();
    bool sendText(const std::string& text);
    bool sendPattern(std::uint32_t bytes);

    HANDLE m_vcm;
    LogFunction m_log;
    HANDLE m_channel = nullptr;
    HANDLE m_event = nullptr;
    bool m_ready = false;
    bool m_longNames = false;
    // What a request for CF_UNICODETEXT gets: `m_shortText` when set, else `m_textBytes` of
    // the pattern; nothing before the server offered text.
    bool m_offering = false;
    std::uint32_t m_textBytes = 0;
    std::string m_shortText;
    std::uint64_t m_requests = 0;
    std::uint64_t m_listResponses = 0;
};

} // namespace testserver
