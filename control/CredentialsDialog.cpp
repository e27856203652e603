// Asks for the user name and password that the connection lacks.

#include "SessionPrompts.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

// Shows a modal form filled in from known and blocks in a nested event loop until the user
// answers. Accepting returns the three fields exactly as typed, empty ones included; cancelling
// returns nullopt. The focus starts in the user name if that is empty, otherwise in the password.
std::optional<Credentials> DialogPrompts::askCredentials(QWidget* parent, const QString& server,
                                                         const Credentials& known)
{
    // Events keep running during exec(), so the parent may be destroyed and take the dialog with
    // it; the QPointer then becomes null, and neither the fields nor the dialog may be touched.
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setWindowTitle(QStringLiteral("输入登录凭据"));
    auto* layout = new QFormLayout(dialog);
    // The server is the site's text: plain text, set before the text so it is never parsed.
    auto* target = new QLabel(dialog);
    target->setTextFormat(Qt::PlainText);
    target->setText(QStringLiteral("登录到 %1").arg(server));
    layout->addRow(target);
    auto* user = new QLineEdit(known.userName, dialog);
    auto* domain = new QLineEdit(known.domain, dialog);
    auto* password = new QLineEdit(known.password, dialog);
    password->setEchoMode(QLineEdit::Password);
    layout->addRow(QStringLiteral("用户名："), user);
    layout->addRow(QStringLiteral("域："), domain);
    layout->addRow(QStringLiteral("密码："), password);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    layout->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    (known.userName.isEmpty() ? user : password)->setFocus();

    const int result = dialog->exec();
    if (!dialog)
        return std::nullopt;
    std::optional<Credentials> answer;
    // The fields are children of the dialog, so they are read before it is deleted.
    if (result == QDialog::Accepted)
        answer = Credentials{user->text(), password->text(), domain->text()};
    delete dialog;
    return answer;
}
