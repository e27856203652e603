#include "FullScreenWindow.h"

#include "ConnectionBar.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>

namespace {

// A window title takes "[*]" for the place of the unsaved-changes mark and leaves it out; doubled,
// it shows as written. The title is the site's name, which may hold anything.
QString literalWindowTitle(QString title)
{
    return title.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

} // namespace

FullScreenWindow::FullScreenWindow(QWidget& desktop)
    : QObject(&desktop), m_desktop(desktop), m_bar(new ConnectionBar(&desktop))
{
    connect(m_bar, &ConnectionBar::restoreClicked, this, &FullScreenWindow::restoreRequested);
    connect(m_bar, &ConnectionBar::closeClicked, this, &FullScreenWindow::closeRequested);
    connect(m_bar, &ConnectionBar::minimiseClicked, this, &FullScreenWindow::minimise);
}

FullScreenWindow::~FullScreenWindow()
{
    if (m_active)
        m_desktop.releaseKeyboard();
}

void FullScreenWindow::enter(const QString& title)
{
    if (m_active)
        return;
    m_active = true;
    QScreen* screen = m_desktop.window()->screen();
    m_wasWindow = m_desktop.isWindow();
    m_flags = m_desktop.windowFlags();
    m_geometry = m_desktop.geometry();
    m_windowTitle = m_desktop.windowTitle();

    // A child that becomes a window keeps its parent (it is owned and destroyed as before) and
    // its parent's layout skips it until it is a child again.
    if (!m_wasWindow)
        m_desktop.setWindowFlags(Qt::Window);
    if (screen) {
        m_desktop.setScreen(screen);
        m_desktop.setGeometry(screen->geometry());
    }
    m_desktop.setWindowTitle(literalWindowTitle(title));
    m_bar->setTitle(title);
    m_desktop.installEventFilter(this);
    m_desktop.showFullScreen();
    m_desktop.raise();
    m_desktop.activateWindow();
    m_desktop.setFocus(Qt::OtherFocusReason);
    if (m_desktop.isActiveWindow())
        m_desktop.grabKeyboard();
    m_bar->reveal();
}

void FullScreenWindow::leave()
{
    if (!m_active)
        return;
    m_active = false;
    m_desktop.removeEventFilter(this);
    m_desktop.releaseKeyboard();
    m_bar->hide();
    m_desktop.setWindowTitle(m_windowTitle);
    if (m_wasWindow) {
        m_desktop.showNormal();
        m_desktop.setGeometry(m_geometry);
    } else {
        m_desktop.setWindowFlags(m_flags);
        m_desktop.setGeometry(m_geometry);
        m_desktop.show();
        if (QWidget* parent = m_desktop.parentWidget(); parent && parent->layout())
            parent->layout()->activate();
    }
    QWidget* window = m_desktop.window();
    window->raise();
    window->activateWindow();
    m_desktop.setFocus(Qt::OtherFocusReason);
}

void FullScreenWindow::setTitle(const QString& title)
{
    m_bar->setTitle(title);
    if (m_active)
        m_desktop.setWindowTitle(literalWindowTitle(title));
}

bool FullScreenWindow::isHotkey(const QKeyEvent& event)
{
    const Qt::KeyboardModifiers both = Qt::ControlModifier | Qt::AltModifier;
    if ((event.modifiers() & both) != both)
        return false;
    // With Ctrl held, X11 turns Pause into the Break keysym, which Qt has no key for.
    constexpr quint32 xkbPause = 0xFF13;
    constexpr quint32 xkbBreak = 0xFF6B;
    return event.key() == Qt::Key_Pause || event.key() == Qt::Key_Cancel ||
           event.nativeVirtualKey() == xkbPause || event.nativeVirtualKey() == xkbBreak;
}

void FullScreenWindow::minimise()
{
    m_desktop.releaseKeyboard();
    m_desktop.showMinimized();
}

bool FullScreenWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != &m_desktop || !m_active)
        return false;
    switch (event->type()) {
    case QEvent::WindowActivate:
        m_desktop.grabKeyboard();
        break;
    case QEvent::WindowDeactivate:
        m_desktop.releaseKeyboard();
        break;
    case QEvent::MouseMove:
        if (static_cast<QMouseEvent*>(event)->position().y() < 2 && !m_bar->isVisible())
            m_bar->reveal();
        break;
    case QEvent::Resize:
        if (m_bar->isVisible())
            m_bar->reveal();
        break;
    default:
        break;
    }
    return false;
}
