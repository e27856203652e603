#pragma once
// What security layers a server offers, asked the way every client starts (an X.224 Connection
// Request asking for TLS or NLA), and nothing more: the connection is closed after the answer.
// Used after FreeRDP's own negotiation failed with only TLS and NLA allowed, to tell a server
// that speaks nothing but the old RDP security layer from one that failed otherwise. Runs on
// the session's worker thread; blocks for at most the given time.

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

enum class SecurityOffer {
    OldLayerOnly, // the server would use the old RDP security layer only
    Enhanced,     // the server offers TLS or NLA after all
    NoAnswer,     // unreachable, silent, cancelled, or not an RDP answer
};

struct SecurityProbeResult
{
    SecurityOffer offer = SecurityOffer::NoAnswer;
    QString reason; // for OldLayerOnly: what the server answered, in the user's words
};

SecurityProbeResult probeSecurity(const std::string& host, std::uint16_t port,
                                  std::chrono::milliseconds timeout,
                                  const std::atomic<bool>& cancelled);

// The answer's parsing alone (the bytes of the X.224 Connection Confirm, TPKT header included),
// for tests.
SecurityProbeResult classifyConnectionConfirm(const unsigned char* data, std::size_t length);
