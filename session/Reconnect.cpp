// RdpSession after a network loss: FreeRDP's reconnect on the same context, a bounded number of
// times, each attempt announced to the GUI first.

#include "RdpSession.h"

#include "DisconnectReason.h"

#include <freerdp/error.h>
#include <winpr/synch.h>

#include <chrono>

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

void RdpSession::waitBeforeAttempt()
{
    // On the wake event, which cancel() sets: Disconnect() ends the pause at once. Input and
    // clipboard news set it too: the pause then goes on.
    const auto until = std::chrono::steady_clock::now() + pauseBeforeAttempt;
    while (!m_cancelled) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        if (WaitForSingleObject(m_wakeEvent, static_cast<DWORD>(left.count())) != WAIT_OBJECT_0)
            return;
        if (!m_cancelled) {
            std::lock_guard lock(m_mutex);
            ResetEvent(m_wakeEvent);
        }
    }
}

bool RdpSession::reconnect(freerdp* instance, int reason)
{
    for (int attempt = 1; attempt <= maxAttempts; ++attempt) {
        post([=, id = m_id](SessionHandler& h) { h.sessionReconnecting(id, reason, attempt); });
        waitBeforeAttempt();
        {
            std::lock_guard lock(m_mutex);
            if (m_cancelled)
                return false;
            // Input typed into a dead connection is not replayed into the new one.
            m_input.clear();
            beginConnectLocked();
        }
        const bool connected = freerdp_reconnect(instance);
        connectFinished();
        if (m_cancelled || m_userDeclined || m_limitBroken)
            return false;
        if (connected) {
            post([id = m_id](SessionHandler& h) { h.sessionConnected(id); });
            return true;
        }
    }
    return false;
}
