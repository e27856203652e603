#pragma once
// Where the remote desktop appears in the control: at its own size when it fits the widget
// exactly, otherwise scaled to fit with its aspect ratio kept and centred (a server that cannot
// follow the widget's size, or one that has not yet).

#include <QRect>
#include <QSize>

inline QRect desktopArea(QSize desktop, QSize widget)
{
    if (desktop.isEmpty() || desktop == widget)
        return QRect(QPoint(0, 0), widget);
    const QSize fitted = desktop.scaled(widget, Qt::KeepAspectRatio);
    return QRect(
        QPoint((widget.width() - fitted.width()) / 2, (widget.height() - fitted.height()) / 2),
        fitted);
}
