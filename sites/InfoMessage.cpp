#include "InfoMessage.h"

#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

namespace sites {

void ShowInfoMessage(QWidget* parent, const QString& text)
{
    // No parent: the box belongs to the application, so Qt centres it on the screen. QMessageBox
    // itself wraps a long text at half the screen's width (at most 500 pixels).
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Veskor远程桌面V1.0(x86)"), text);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    if (parent && parent->screen())
        box.setScreen(parent->screen());
    box.exec();
}

} // namespace sites
