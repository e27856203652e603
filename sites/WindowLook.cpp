#include "WindowLook.h"

#include <QFont>
#include <QRect>
#include <QWidget>

#include <algorithm>

namespace sites {

QFont windowFont(int pixelSize)
{
    QFont font;
    font.setFamilies({QStringLiteral("微软雅黑"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("WenQuanYi Micro Hei")});
    font.setPixelSize(pixelSize);
    return font;
}

void centreOverMainWindow(QWidget* window, const QWidget* mainWindow)
{
    if (!mainWindow)
        return;
    const QRect over = mainWindow->frameGeometry();
    const QSize size = window->frameGeometry().size();
    const int left = over.x() + (over.width() - size.width()) / 2;
    const int top = over.y() + (over.height() - size.height()) / 2;
    window->move(std::max(0, left), std::max(0, top));
}

} // namespace sites
