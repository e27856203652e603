// The question whether to trust a server's certificate, asked the first time it is seen and,
// more sternly, when it differs from the one remembered for that server.

#include "SessionPrompts.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString row(const QString& name, const QString& value)
{
    return QStringLiteral("<tr><td><b>%1</b></td><td>%2</td></tr>")
        .arg(name.toHtmlEscaped(), value.toHtmlEscaped());
}

QString describe(const CertificateInfo& info)
{
    QString html;
    if (info.changed) {
        html += QStringLiteral(
            "<p style='color:#b00000'><b>警告：此服务器的证书与上次记住的证书不同！</b></p>"
            "<p style='color:#b00000'>这可能是有人在冒充该服务器或截获连接。除非您确知服务器"
            "更换了证书，否则请拒绝连接。</p>");
    } else {
        html += QStringLiteral("<p>首次连接此服务器，无法确认其身份。请核对以下证书信息。</p>");
    }
    html += QStringLiteral("<table cellspacing='4'>");
    html += row(QStringLiteral("服务器："), QStringLiteral("%1:%2").arg(info.host).arg(info.port));
    html += row(QStringLiteral("主题："), info.subject);
    html += row(QStringLiteral("颁发者："), info.issuer);
    html += row(QStringLiteral("SHA-256 指纹："), info.fingerprint);
    if (info.changed) {
        html += row(QStringLiteral("原主题："), info.oldSubject);
        html += row(QStringLiteral("原颁发者："), info.oldIssuer);
        html += row(QStringLiteral("原指纹："), info.oldFingerprint);
    }
    html += QStringLiteral("</table>");
    return html;
}

} // namespace

CertificateAnswer DialogPrompts::askCertificate(QWidget* parent, const CertificateInfo& info)
{
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setWindowTitle(info.changed ? QStringLiteral("服务器证书已更改")
                                        : QStringLiteral("验证服务器证书"));
    auto* layout = new QVBoxLayout(dialog);
    auto* text = new QLabel(describe(info), dialog);
    text->setTextFormat(Qt::RichText);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setWordWrap(true);
    layout->addWidget(text);

    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* remember =
        buttons->addButton(QStringLiteral("接受并记住"), QDialogButtonBox::AcceptRole);
    QPushButton* once =
        buttons->addButton(QStringLiteral("仅本次接受"), QDialogButtonBox::AcceptRole);
    QPushButton* reject = buttons->addButton(QStringLiteral("拒绝"), QDialogButtonBox::RejectRole);
    reject->setDefault(true);
    reject->setFocus();
    layout->addWidget(buttons);

    CertificateAnswer answer = CertificateAnswer::Reject;
    QObject::connect(buttons, &QDialogButtonBox::clicked, dialog, [&, d = dialog.data()](auto* b) {
        if (b == remember)
            answer = CertificateAnswer::AcceptAndRemember;
        else if (b == once)
            answer = CertificateAnswer::AcceptOnce;
        d->done(0);
    });
    dialog->exec();
    // The control (the dialog's parent) may have been destroyed while the dialog was open.
    if (!dialog)
        return CertificateAnswer::Reject;
    delete dialog;
    return answer;
}
