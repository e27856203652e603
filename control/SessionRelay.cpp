#include "SessionRelay.h"

#include "ClipboardBridge.h"
#include "TMsRdpClient.h"

#include <QCursor>
#include <QPixmap>
#include <QPointer>

#include <functional>

void SessionRelay::sessionConnecting(quint64 id)
{
    if (c.isCurrent(id))
        Q_EMIT c.OnConnecting();
}

void SessionRelay::sessionConnected(quint64 id)
{
    if (!c.isCurrent(id))
        return;
    c.move(ConnectionEvent::SessionConnected);
    // The server may keep a size of its own instead of the one asked for at connect.
    const QSize actual = c.m_session->frameBuffer()->size();
    if (!actual.isEmpty() && actual != c.m_desktopSize) {
        c.m_desktopSize = actual;
        c.update();
    }
    if (c.hasFocus())
        c.syncLockKeys();
    Q_EMIT c.OnConnected();
}

void SessionRelay::sessionFrame(quint64 id)
{
    if (!c.isCurrent(id))
        return;
    const QRegion changes = c.m_session->frameBuffer()->takeChanges();
    if (!c.m_showDesktop) {
        c.m_showDesktop = true;
        // paintEvent covers every pixel itself; without this Qt would first fill the
        // background of each repainted area, at the desktop's frame rate.
        c.setAttribute(Qt::WA_OpaquePaintEvent);
        c.update();
        return;
    }
    QRegion dirty;
    for (const QRect& r : changes)
        dirty += c.widgetRect(r);
    // Painted at once rather than on a later pass of the event loop: one pass per frame
    // instead of two. Frames cannot pile up: the next one is announced only after these
    // changes were taken.
    c.repaint(dirty);
}

void SessionRelay::sessionDesktopResized(quint64 id, int width, int height)
{
    if (!c.isCurrent(id))
        return;
    c.m_desktopSize = QSize(width, height);
    c.update();
    Q_EMIT c.OnRemoteDesktopSizeChange(width, height);
}

void SessionRelay::sessionCursor(quint64 id)
{
    if (!c.isCurrent(id))
        return;
    const std::optional<CursorShape> shape = c.m_session->takeCursor();
    if (!shape)
        return;
    switch (shape->kind) {
    case CursorShape::Kind::Image:
        c.setCursor(
            QCursor(QPixmap::fromImage(shape->image), shape->hotSpot.x(), shape->hotSpot.y()));
        break;
    case CursorShape::Kind::Hidden:
        c.setCursor(Qt::BlankCursor);
        break;
    case CursorShape::Kind::Default:
        c.unsetCursor();
        break;
    }
}

void SessionRelay::sessionLoginComplete(quint64 id, const QString& userName)
{
    if (!c.isCurrent(id))
        return;
    QPointer<TMsRdpClientNotSafeForScripting> guard(&c);
    Q_EMIT c.OnLoginComplete();
    if (guard && c.isCurrent(id))
        Q_EMIT c.OnUserNameAcquired(userName);
}

void SessionRelay::sessionLogonError(quint64 id, int code)
{
    if (c.isCurrent(id))
        Q_EMIT c.OnLogonError(code);
}

void SessionRelay::sessionReconnecting(quint64 id, int reason, int attempt)
{
    if (c.isCurrent(id))
        Q_EMIT c.OnAutoReconnecting(reason, attempt);
}

void SessionRelay::sessionClipboardOffer(quint64 id, const RemoteClipboardOffer& offer)
{
    if (c.isCurrent(id))
        c.m_clipboard->remoteOffer(offer);
}

void SessionRelay::sessionClipboardText(quint64 id, const QString& text)
{
    if (c.isCurrent(id))
        c.m_clipboard->remoteText(text);
}

void SessionRelay::sessionClipboardTransfer(quint64 id,
                                            const std::shared_ptr<ClipboardTransfer>& transfer)
{
    // News of a session no longer current is of no interest: its paste ended with it.
    transfer->newsTaken();
    if (c.isCurrent(id))
        c.m_clipboard->transferNews(transfer);
}

void SessionRelay::warnAndAsk(quint64 id, PromptReply& reply,
                              const std::function<void(SessionPrompts&, PromptReply&)>& ask)
{
    // A session no longer current gets the default answer: no.
    if (c.isCurrent(id)) {
        QPointer<TMsRdpClientNotSafeForScripting> guard(&c);
        const std::shared_ptr<SessionPrompts> prompts = c.m_prompts;
        Q_EMIT c.OnAuthenticationWarningDisplayed();
        if (guard && c.isCurrent(id))
            ask(*prompts, reply);
        reply.finish();
        // The control may be gone, or the session ended, while the question was open.
        if (guard && c.isCurrent(id))
            Q_EMIT c.OnAuthenticationWarningDismissed();
        return;
    }
    reply.finish();
}

void SessionRelay::sessionCertificate(quint64 id, const CertificateInfo& info,
                                      std::shared_ptr<PromptReply> reply)
{
    warnAndAsk(id, *reply, [&](SessionPrompts& prompts, PromptReply& r) {
        const CertificateAnswer answer = prompts.askCertificate(&c, info);
        std::lock_guard lock(r.mutex);
        r.certificate = answer;
    });
}

void SessionRelay::sessionCredentials(quint64 id, const Credentials& known,
                                      std::shared_ptr<PromptReply> reply)
{
    std::optional<Credentials> answer;
    if (c.isCurrent(id)) {
        const std::shared_ptr<SessionPrompts> prompts = c.m_prompts;
        answer = prompts->askCredentials(&c, c.m_server, known);
    }
    {
        std::lock_guard lock(reply->mutex);
        reply->credentials = std::move(answer);
    }
    reply->finish();
}

void SessionRelay::sessionOldSecurity(quint64 id, const OldSecurityInfo& info,
                                      std::shared_ptr<PromptReply> reply)
{
    warnAndAsk(id, *reply, [&](SessionPrompts& prompts, PromptReply& r) {
        const bool allow = prompts.askOldSecurity(&c, info);
        std::lock_guard lock(r.mutex);
        r.allowOldSecurity = allow;
    });
}

void SessionRelay::sessionFinished(quint64 id, int reason, const QString& detail)
{
    c.sessionEnded(id, reason, detail);
}
