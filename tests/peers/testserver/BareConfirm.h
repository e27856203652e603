#pragma once

// An old server answers the client's X.224 Connection Request with a Connection Confirm that
// carries no negotiation data at all, which leaves the client with standard RDP security.
// FreeRDP's server always adds a negotiation response, so the peer starts on one end of a socket
// pair instead of the client's socket: it is given a request without negotiation data (as from
// an old client), and its confirm goes nowhere. Once it has negotiated, the client's socket takes
// the pair's place under the same descriptor number, and the client gets the bare confirm.

#include <winpr/wtypes.h>

#include <vector>

namespace testserver {

class BareConfirm
{
public:
    BareConfirm() = default;
    ~BareConfirm();
    BareConfirm(const BareConfirm&) = delete;
    BareConfirm& operator=(const BareConfirm&) = delete;

    // Puts the pair in place of the peer's socket `fd`, before FreeRDP uses it.
    [[nodiscard]] bool attach(int fd);
    // The client's socket while its request is awaited, else null.
    HANDLE event() const { return m_passedOn ? nullptr : m_event; }
    // Reads the client's request; once it is whole, the peer gets one without negotiation
    // data. False when the client sent no connection request (or went away).
    [[nodiscard]] bool readRequest();
    // Once FreeRDP has answered: drops its confirm, sends the bare one and puts the client's
    // socket back under the peer's descriptor.
    [[nodiscard]] bool confirm();

private:
    int m_fd = -1;
    int m_client = -1;
    int m_pairEnd = -1;
    HANDLE m_event = nullptr;
    std::vector<unsigned char> m_request;
    bool m_passedOn = false;
};

} // namespace testserver
