// RdpSession after a network loss: FreeRDP's reconnect on the same context, a bounded number of
// times, each attempt announced to the GUI first.

#include "RdpSession.h"

#include "DisconnectReason.h"

#include <freerdp/error.h>

#include <chrono>
#include <thread>

namespace {

constexpr int maxAttempts = 20;
constexpr auto pauseBeforeAttempt = std::chrono::milliseconds(500);

} // namespace

bool RdpSession::lostNetwork(freerdp* instance)
{
    // A server that ends a session says why (Set Error Info, or an ultimatum, which FreeRDP turns
    // into error info too). A connection that just stops carrying data has none.
    const UINT32 errorInfo = freerdp_error_info(instance);
    return errorInfo == ERRINFO_SUCCESS || errorInfo == ERRINFO_NONE;
}

bool RdpSession::reconnect(freerdp* instance, int reason)
{
    for (int attempt = 1; attempt <= maxAttempts; ++attempt) {
        post([=, id = m_id](SessionHandler& h) { h.sessionReconnecting(id, reason, attempt); });
        // Short enough slices that Disconnect() ends the wait at once.
        const auto until = std::chrono::steady_clock::now() + pauseBeforeAttempt;
        while (!m_cancelled && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        {
            std::lock_guard lock(m_mutex);
            if (m_cancelled)
                return false;
            // Input typed into a dead connection is not replayed into the new one.
            m_input.clear();
            m_inConnect = true;
        }
        const bool connected = freerdp_reconnect(instance);
        connectFinished();
        if (m_cancelled || m_userDeclined)
            return false;
        if (connected) {
            post([id = m_id](SessionHandler& h) { h.sessionConnected(id); });
            return true;
        }
    }
    return false;
}
