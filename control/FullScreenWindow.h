#pragma once
// Turns the remote desktop widget into a full-screen top-level window on the screen that shows
// its window, with a ConnectionBar at the top centre, and back into the widget it was, in the
// same place of its parent's layout.
//
// While full screen and active the widget holds the keyboard grab, so that Alt+Tab and the like
// reach the server; the grab is let go whenever the window is not active (minimised, a dialog in
// front), so the user is never locked out. The bar's restore and close only raise signals: the
// owner decides what leaving and closing mean.

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

class ConnectionBar;
class QKeyEvent;
class QWidget;

class FullScreenWindow : public QObject
{
    Q_OBJECT

public:
    explicit FullScreenWindow(QWidget& desktop);
    ~FullScreenWindow() override;

    bool isActive() const { return m_active; }
    // title is shown as written: as the window's title and in the bar.
    void enter(const QString& title);
    void leave();
    void setTitle(const QString& title);

    // Ctrl+Alt+Break, the key that switches full screen in remote desktop clients.
    static bool isHotkey(const QKeyEvent& event);

Q_SIGNALS:
    void restoreRequested();
    void closeRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void minimise();

    QWidget& m_desktop;
    ConnectionBar* m_bar;
    bool m_active = false;
    // How the widget was before entering, to put it back.
    bool m_wasWindow = false;
    Qt::WindowFlags m_flags;
    QRect m_geometry;
    QString m_windowTitle;
};
