#pragma once
// One RDP connection, from Connect() to teardown. A session owns one
// FreeRDP client context and one worker thread; it is never reused. Everything it has to say
// reaches the GUI thread as a call on SessionHandler, posted (queued) to the receiver object
// and tagged with the session's id.

#include "ClipboardChannel.h"
#include "DisplayControl.h"
#include "FrameBuffer.h"
#include "InputEvent.h"
#include "Session.h"

#include <QString>

#include <freerdp/client.h>
#include <freerdp/freerdp.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class RdpSession;

// The context FreeRDP allocates for us; callbacks find their session through it.
struct SessionContext
{
    rdpClientContext common;
    RdpSession* session;
};

class RdpSession final : public Session, public std::enable_shared_from_this<RdpSession>
{
public:
    // predecessor: a session still ending; this one starts only after it has finished, so its
    // last event is delivered before any of ours.
    RdpSession(quint64 id, SessionSettings settings, QObject* receiver, SessionHandler* handler,
               std::shared_ptr<Session> predecessor);
    ~RdpSession() override;
    RdpSession(const RdpSession&) = delete;
    RdpSession& operator=(const RdpSession&) = delete;

    quint64 id() const override { return m_id; }
    const std::shared_ptr<FrameBuffer>& frameBuffer() const override { return m_frames; }

    void start() override;
    void cancel() override;
    void detach() override;
    bool waitFinished(int milliseconds) override;
    void abandon() override;
    void sendInput(const InputEvent& event) override;
    void requestDesktopSize(QSize size) override;
    void setClipboardText(const QString& text) override;

    // For the FreeRDP callbacks of this session.
    static RdpSession* of(rdpContext* context);
    DisplayControl& displayControl() { return m_display; }
    ClipboardChannel& clipboard() { return m_clipboard; }
    void postFrame();
    void postCursor(CursorShape shape);
    void postDesktopResized(int width, int height);
    void postLogonError(int code);
    void postLoginComplete(const QString& userName);
    DWORD askCertificate(const CertificateInfo& info);
    bool askCredentials(Credentials& credentials);
    bool cancelled() const { return m_cancelled.load(); }
    void onPostConnect();
    void connectFinished();

private:
    void run();
    int connectAndServe();
    int serve(rdpContext* context);
    void flushInput(freerdp* instance);
    // Reconnect.cpp
    static bool lostNetwork(freerdp* instance);
    bool reconnect(freerdp* instance, int reason);
    void waitBeforeAttempt();
    void unblockConnect();
    bool connectOnce(freerdp* instance);
    void post(std::function<void(SessionHandler&)> call);
    std::shared_ptr<PromptReply>
    ask(std::function<void(SessionHandler&, std::shared_ptr<PromptReply>)> call);

    const quint64 m_id;
    const SessionSettings m_settings;
    const std::shared_ptr<FrameBuffer> m_frames = std::make_shared<FrameBuffer>();
    std::shared_ptr<Session> m_predecessor;

    std::mutex m_receiverMutex;
    QObject* m_receiver;
    SessionHandler* m_handler;

    std::mutex m_mutex; // guards the members below
    rdpContext* m_context = nullptr;
    std::shared_ptr<PromptReply> m_pendingPrompt;
    std::vector<InputEvent> m_input;
    bool m_finished = false;
    std::condition_variable m_finishedChanged;

    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_userDeclined{false};
    std::atomic<bool> m_loginReported{false};
    HANDLE m_wakeEvent = nullptr;
    DisplayControl m_display;
    ClipboardChannel m_clipboard{[this](const QString& text) {
        post([=, id = m_id](SessionHandler& h) { h.sessionClipboardText(id, text); });
    }};
    bool m_inConnect = false; // guarded by m_mutex
    std::thread m_thread;
    std::thread m_unblocker;
};
