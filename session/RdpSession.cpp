#include "RdpSession.h"

#include "DisconnectReason.h"
#include "FreeRdpCallbacks.h"
#include "FreeRdpSettings.h"
#include "InputSending.h"
#include "SessionLog.h"

#include <QDir>

#include <freerdp/settings.h>
#include <winpr/synch.h>

#include <sys/socket.h>

namespace {

// PROTOCOL_HYBRID | PROTOCOL_HYBRID_EX of the negotiation (MS-RDPBCGR 2.2.1.1.1); FreeRDP 2
// keeps the names private.
constexpr UINT32 nlaProtocols = 0x00000002 | 0x00000008;

} // namespace

RdpSession::RdpSession(quint64 id, SessionSettings settings, QObject* receiver,
                       SessionHandler* handler, std::shared_ptr<Session> predecessor)
    : m_id(id), m_settings(std::move(settings)), m_predecessor(std::move(predecessor)),
      m_receiver(receiver), m_handler(handler),
      m_wakeEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr))
{}

RdpSession::~RdpSession()
{
    if (m_unblocker.joinable())
        m_unblocker.join();
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
    CloseHandle(m_wakeEvent);
}

RdpSession* RdpSession::of(rdpContext* context)
{
    return reinterpret_cast<SessionContext*>(context)->session;
}

void RdpSession::start()
{
    m_thread = std::thread([self = shared_from_this()] { self->run(); });
}

void RdpSession::cancel()
{
    std::shared_ptr<PromptReply> prompt;
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled.exchange(true))
            return;
        if (m_context)
            freerdp_abort_connect(m_context->instance);
        prompt = std::move(m_pendingPrompt);
        if (m_inConnect)
            m_unblocker = std::thread([this] { unblockConnect(); });
    }
    SetEvent(m_wakeEvent);
    if (prompt) {
        std::lock_guard lock(prompt->mutex);
        prompt->cancelled = true;
        prompt->changed.notify_all();
    }
}

void RdpSession::unblockConnect()
{
    // FreeRDP 2 waits for the server's first answers in blocking reads that never look at the
    // abort event: against a server that accepts and stays silent, freerdp_connect would never
    // return. When the abort has not ended it after a moment, shut the session's sockets down;
    // the read then fails and the connect unwinds. m_inConnect is cleared under m_mutex when
    // the connect has produced its result, before FreeRDP tears the transport down.
    if (waitFinished(300))
        return;
    std::lock_guard lock(m_mutex);
    if (!m_inConnect || !m_context)
        return;
    void* fds[32];
    int count = 0;
    if (!freerdp_get_fds(m_context->instance, fds, &count, nullptr, nullptr))
        return;
    for (int i = 0; i < count && i < 32; ++i) {
        const int fd = static_cast<int>(reinterpret_cast<intptr_t>(fds[i]));
        int type = 0;
        socklen_t length = sizeof(type);
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM)
            shutdown(fd, SHUT_RDWR);
    }
}

void RdpSession::detach()
{
    std::lock_guard lock(m_receiverMutex);
    m_receiver = nullptr;
    m_handler = nullptr;
}

bool RdpSession::waitFinished(int milliseconds)
{
    std::unique_lock lock(m_mutex);
    if (milliseconds < 0) {
        m_finishedChanged.wait(lock, [this] { return m_finished; });
        return true;
    }
    return m_finishedChanged.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                      [this] { return m_finished; });
}

void RdpSession::abandon()
{
    if (m_thread.joinable())
        m_thread.detach();
}

void RdpSession::sendInput(const InputEvent& event)
{
    {
        std::lock_guard lock(m_mutex);
        m_input.push_back(event);
    }
    SetEvent(m_wakeEvent);
}

void RdpSession::post(std::function<void(SessionHandler&)> call)
{
    std::lock_guard lock(m_receiverMutex);
    if (!m_receiver)
        return;
    // The receiver cannot go away while we hold the lock: detach() takes it first, and Qt drops
    // what is still queued for a destroyed receiver.
    QMetaObject::invokeMethod(
        m_receiver, [handler = m_handler, call = std::move(call)] { call(*handler); },
        Qt::QueuedConnection);
}

void RdpSession::postFrame()
{
    post([id = m_id](SessionHandler& h) { h.sessionFrame(id); });
}

void RdpSession::postCursor(CursorShape shape)
{
    post([id = m_id, shape = std::move(shape)](SessionHandler& h) { h.sessionCursor(id, shape); });
}

void RdpSession::postDesktopResized(int width, int height)
{
    post([=, id = m_id](SessionHandler& h) { h.sessionDesktopResized(id, width, height); });
}

void RdpSession::postLogonError(int code)
{
    post([=, id = m_id](SessionHandler& h) { h.sessionLogonError(id, code); });
}

void RdpSession::postLoginComplete(const QString& userName)
{
    // Only the first logon notification counts.
    if (m_loginReported.exchange(true))
        return;
    post([=, id = m_id](SessionHandler& h) { h.sessionLoginComplete(id, userName); });
}

void RdpSession::onPostConnect()
{
    post([id = m_id](SessionHandler& h) { h.sessionConnected(id); });
}

std::shared_ptr<PromptReply>
RdpSession::ask(std::function<void(SessionHandler&, std::shared_ptr<PromptReply>)> call)
{
    auto reply = std::make_shared<PromptReply>();
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled)
            return nullptr;
        m_pendingPrompt = reply;
    }
    post([reply, call = std::move(call)](SessionHandler& h) { call(h, reply); });
    std::unique_lock lock(reply->mutex);
    reply->changed.wait(lock, [&] { return reply->done || reply->cancelled; });
    const bool answered = reply->done && !reply->cancelled;
    lock.unlock();
    {
        std::lock_guard stateLock(m_mutex);
        m_pendingPrompt.reset();
    }
    return answered ? reply : nullptr;
}

DWORD RdpSession::askCertificate(const CertificateInfo& info)
{
    auto reply = ask([id = m_id, info](SessionHandler& h, std::shared_ptr<PromptReply> r) {
        h.sessionCertificate(id, info, std::move(r));
    });
    const CertificateAnswer answer = reply ? reply->certificate : CertificateAnswer::Reject;
    switch (answer) {
    case CertificateAnswer::AcceptAndRemember:
        return 1;
    case CertificateAnswer::AcceptOnce:
        return 2;
    case CertificateAnswer::Reject:
        break;
    }
    m_userDeclined = true;
    return 0;
}

bool RdpSession::askCredentials(Credentials& credentials)
{
    auto reply = ask([id = m_id, credentials](SessionHandler& h, std::shared_ptr<PromptReply> r) {
        h.sessionCredentials(id, credentials, std::move(r));
    });
    if (!reply || !reply->credentials) {
        m_userDeclined = true;
        return false;
    }
    credentials = *reply->credentials;
    return true;
}

void RdpSession::run()
{
    // Even when cancelled: our OnDisconnected must not overtake the predecessor's. It was
    // cancelled before we were made, so it ends soon.
    if (m_predecessor) {
        m_predecessor->waitFinished(-1);
        m_predecessor.reset();
    }
    if (!m_cancelled)
        post([id = m_id](SessionHandler& h) { h.sessionConnecting(id); });
    const int reason = m_cancelled ? DisconnectReason::Local : connectAndServe();
    post([=, id = m_id](SessionHandler& h) { h.sessionFinished(id, reason); });
    std::lock_guard lock(m_mutex);
    m_finished = true;
    m_finishedChanged.notify_all();
}

bool RdpSession::connectOnce(freerdp* instance)
{
    {
        std::lock_guard lock(m_mutex);
        m_inConnect = true;
    }
    const bool connected = freerdp_connect(instance);
    connectFinished();
    return connected;
}

void RdpSession::connectFinished()
{
    std::lock_guard lock(m_mutex);
    m_inConnect = false;
}

int RdpSession::connectAndServe()
{
    RDP_CLIENT_ENTRY_POINTS entry{};
    entry.Size = sizeof(entry);
    entry.Version = RDP_CLIENT_INTERFACE_VERSION;
    entry.ContextSize = sizeof(SessionContext);
    entry.ClientNew = installSessionCallbacks;
    rdpContext* context = freerdp_client_context_new(&entry);
    if (!context)
        return DisconnectReason::InternalError;
    reinterpret_cast<SessionContext*>(context)->session = this;
    QDir().mkpath(m_settings.configDir);
    m_display.setCurrent(QSize(m_settings.width, m_settings.height));
    const std::optional<std::string> refused = applySessionSettings(context->settings, m_settings);
    {
        std::lock_guard lock(m_mutex);
        m_context = context;
    }

    int reason = DisconnectReason::Local;
    if (m_cancelled) {
        // nothing started
    } else if (refused) {
        // Connecting with part of the settings could go where the user did not mean to.
        qCWarning(lcSession) << "FreeRDP refused the setting" << refused->c_str();
        reason = DisconnectReason::InternalError;
    } else if (!connectOnce(context->instance)) {
        // freerdp_connect has already disconnected.
        // FreeRDP 2 does not say how far a failed connect got. Security negotiation records the
        // protocol it selected before the TLS handshake and NLA; a drop after that and before
        // the session came up is taken as NLA refusing the credentials (a drop during the
        // short MCS phase that follows a good NLA would be reported the same way).
        const UINT32 selected =
            freerdp_settings_get_uint32(context->settings, FreeRDP_SelectedProtocol);
        const SessionPhase phase = (selected & nlaProtocols) != 0 ? SessionPhase::Authenticating
                                                                  : SessionPhase::Connecting;
        const SessionOutcome outcome = outcomeFromFreeRdp(
            freerdp_get_last_error(context), freerdp_error_info(context->instance), phase);
        if (m_cancelled || m_userDeclined)
            reason = DisconnectReason::Local;
        else {
            if (outcome.logonError != 0)
                postLogonError(outcome.logonError);
            reason = outcome.reason;
        }
    } else {
        reason = serve(context);
        freerdp_disconnect(context->instance);
    }

    {
        std::lock_guard lock(m_mutex);
        m_context = nullptr;
    }
    freerdp_client_context_free(context);
    return reason;
}

int RdpSession::serve(rdpContext* context)
{
    freerdp* instance = context->instance;
    while (!m_cancelled) {
        HANDLE handles[MAXIMUM_WAIT_OBJECTS];
        DWORD count = freerdp_get_event_handles(context, handles, MAXIMUM_WAIT_OBJECTS - 1);
        if (count == 0)
            return DisconnectReason::InternalError;
        handles[count++] = m_wakeEvent;
        if (WaitForMultipleObjects(count, handles, FALSE, 250) == WAIT_FAILED)
            return DisconnectReason::InternalError;
        if (m_cancelled)
            break;
        flushInput(instance);
        if (!freerdp_check_event_handles(context) || freerdp_shall_disconnect(instance)) {
            if (m_cancelled)
                break;
            const int reason =
                outcomeFromFreeRdp(freerdp_get_last_error(context), freerdp_error_info(instance),
                                   SessionPhase::Established)
                    .reason;
            if (lostNetwork(instance) && reconnect(instance, reason))
                continue;
            return m_cancelled ? DisconnectReason::Local : reason;
        }
    }
    return DisconnectReason::Local;
}

void RdpSession::requestDesktopSize(QSize size)
{
    m_display.request(size);
    SetEvent(m_wakeEvent);
}

void RdpSession::setClipboardText(const QString& text)
{
    m_clipboard.setLocalText(text);
    SetEvent(m_wakeEvent);
}

void RdpSession::flushInput(freerdp* instance)
{
    std::vector<InputEvent> input;
    {
        std::lock_guard lock(m_mutex);
        ResetEvent(m_wakeEvent);
        input.swap(m_input);
    }
    for (const InputEvent& event : input)
        ::sendInput(instance->input, event);
    m_display.flush();
    m_clipboard.flush();
}
