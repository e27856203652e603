#pragma once
// Receives the sessions' posted calls on the GUI thread and turns them into the control's
// events, dropping what belongs to a session that is no longer current.

#include "Session.h"

#include <functional>

class SessionPrompts;

class TMsRdpClientNotSafeForScripting;

class SessionRelay : public SessionHandler
{
public:
    explicit SessionRelay(TMsRdpClientNotSafeForScripting& control) : c(control) {}

    void sessionConnecting(quint64 id) override;
    void sessionConnected(quint64 id) override;
    void sessionFrame(quint64 id) override;
    void sessionDesktopResized(quint64 id, int width, int height) override;
    void sessionCursor(quint64 id) override;
    void sessionLoginComplete(quint64 id, const QString& userName) override;
    void sessionLogonError(quint64 id, int code) override;
    void sessionReconnecting(quint64 id, int reason, int attempt) override;
    void sessionClipboardOffer(quint64 id, const RemoteClipboardOffer& offer) override;
    void sessionClipboardText(quint64 id, const QString& text) override;
    void sessionClipboardTransfer(quint64 id,
                                  const std::shared_ptr<ClipboardTransfer>& transfer) override;
    void sessionCertificate(quint64 id, const CertificateInfo& info,
                            std::shared_ptr<PromptReply> reply) override;
    void sessionCredentials(quint64 id, const Credentials& known,
                            std::shared_ptr<PromptReply> reply) override;
    void sessionOldSecurity(quint64 id, const OldSecurityInfo& info,
                            std::shared_ptr<PromptReply> reply) override;
    void sessionFinished(quint64 id, int reason, const QString& detail) override;

private:
    // Asks a security question of the current session between OnAuthenticationWarningDisplayed
    // and OnAuthenticationWarningDismissed, then lets the session's worker go on.
    void warnAndAsk(quint64 id, PromptReply& reply,
                    const std::function<void(SessionPrompts&, PromptReply&)>& ask);

    TMsRdpClientNotSafeForScripting& c;
};
