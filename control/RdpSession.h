#pragma once
// Private to the control: one RDP connection, from Connect() to teardown. A session owns one
// FreeRDP client context and one worker thread; it is never reused. Everything it has to say
// reaches the GUI thread as a call on SessionHandler, posted (queued) to the receiver object
// and tagged with the session's id.

#include "ClipboardChannel.h"
#include "DisplayControl.h"
#include "FrameBuffer.h"
#include "InputMapping.h"
#include "SessionPrompts.h"

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <freerdp/client.h>
#include <freerdp/freerdp.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

struct CursorShape
{
    enum class Kind {
        Image,
        Hidden,
        Default,
    };
    Kind kind = Kind::Default;
    QImage image;
    QPoint hotSpot;
};

// The answer to a prompt: the GUI fills it and calls finish(); a session that ends meanwhile
// sets cancelled so its worker stops waiting.
struct PromptReply
{
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool cancelled = false;
    CertificateAnswer certificate = CertificateAnswer::Reject;
    std::optional<Credentials> credentials;

    void finish()
    {
        std::lock_guard lock(mutex);
        done = true;
        changed.notify_all();
    }
};

// Called on the GUI thread only.
class SessionHandler
{
public:
    virtual ~SessionHandler() = default;
    virtual void sessionConnecting(quint64 id) = 0;
    virtual void sessionConnected(quint64 id) = 0;
    virtual void sessionFrame(quint64 id) = 0;
    virtual void sessionDesktopResized(quint64 id, int width, int height) = 0;
    virtual void sessionCursor(quint64 id, const CursorShape& shape) = 0;
    virtual void sessionLoginComplete(quint64 id, const QString& userName) = 0;
    virtual void sessionLogonError(quint64 id, int code) = 0;
    // Before each reconnect attempt after a network loss; sessionConnected when one succeeds.
    virtual void sessionReconnecting(quint64 id, int reason, int attempt) = 0;
    // The server's clipboard now holds this text.
    virtual void sessionClipboardText(quint64 id, const QString& text) = 0;
    virtual void sessionCertificate(quint64 id, const CertificateInfo& info,
                                    std::shared_ptr<PromptReply> reply) = 0;
    virtual void sessionCredentials(quint64 id, const Credentials& known,
                                    std::shared_ptr<PromptReply> reply) = 0;
    // Last call of a session, after its teardown.
    virtual void sessionFinished(quint64 id, int reason) = 0;
};

struct SessionSettings
{
    QString server;
    quint16 port = 3389;
    QString userName;
    QString password;
    int width = 1024;
    int height = 768;
    int colorDepth = 32;
    bool compress = true;
    bool bitmapPersistence = false;
    QString configDir; // FreeRDP's ConfigPath: the known-hosts store lives there
    std::uint32_t keyboardLayout = 0;
};

class RdpSession;

// The context FreeRDP allocates for us; callbacks find their session through it.
struct SessionContext
{
    rdpClientContext common;
    RdpSession* session;
};

class RdpSession : public std::enable_shared_from_this<RdpSession>
{
public:
    // predecessor: a session still ending; this one starts only after it has finished, so its
    // last event is delivered before any of ours.
    RdpSession(quint64 id, SessionSettings settings, QObject* receiver, SessionHandler* handler,
               std::shared_ptr<RdpSession> predecessor);
    ~RdpSession();
    RdpSession(const RdpSession&) = delete;
    RdpSession& operator=(const RdpSession&) = delete;

    quint64 id() const { return m_id; }
    const std::shared_ptr<FrameBuffer>& frameBuffer() const { return m_frames; }

    void start();
    // Ends the session as soon as FreeRDP allows; returns at once. Thread-safe.
    void cancel();
    // No more calls on the handler from now on (the receiver is going away).
    void detach();
    bool waitFinished(int milliseconds); // negative: no limit
    // Lets a still-running worker finish on its own (it keeps the session alive).
    void abandon();
    void sendInput(const InputEvent& event);
    // Asks the server for this desktop size over the display-control channel, if it has one.
    void requestDesktopSize(QSize size);
    // Offers the local clipboard's text to the server (empty: nothing to offer).
    void setClipboardText(const QString& text);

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
    void applySettings(rdpContext* context);
    int serve(rdpContext* context);
    void flushInput(freerdp* instance);
    // Reconnect.cpp
    static bool lostNetwork(freerdp* instance);
    bool reconnect(freerdp* instance, int reason);
    void unblockConnect();
    bool connectOnce(freerdp* instance);
    void post(std::function<void(SessionHandler&)> call);
    std::shared_ptr<PromptReply>
    ask(std::function<void(SessionHandler&, std::shared_ptr<PromptReply>)> call);

    const quint64 m_id;
    const SessionSettings m_settings;
    const std::shared_ptr<FrameBuffer> m_frames = std::make_shared<FrameBuffer>();
    std::shared_ptr<RdpSession> m_predecessor;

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
