// Full screen against a real session (the scriptable test server): the control becomes a
// full-screen window on its window's screen with the connection bar, and every way back works.

#include "ConnectionBar.h"
#include "TestServerSession.h"

#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Sends a press and a release of the full-screen hotkey as Qt names it, with a proper key value.
void pressPause(QWidget& widget)
{
    QTest::keyClick(&widget, Qt::Key_Pause, Qt::ControlModifier | Qt::AltModifier);
}

void pressBreak(QWidget& widget)
{
    // What Qt makes of Ctrl+Alt+Pause on X11: the Break keysym, for which it has no key, and
    // the Pause key's XKB keycode.
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        // The key value is 0, so the control can recognise this event only by its native codes:
        // scan code 127 and virtual key 0xFF6B.
        QKeyEvent event(type, 0, Qt::ControlModifier | Qt::AltModifier, 127, 0xFF6B, 0);
        QCoreApplication::sendEvent(&widget, &event);
    }
}

QToolButton* barButton(TMsRdpClientNotSafeForScripting& control, const char* name)
{
    return control.findChild<QToolButton*>(QString::fromLatin1(name));
}

// Finds the bar whether or not it is showing, which expectWindowed relies on to check that it is
// hidden.
ConnectionBar* bar(TMsRdpClientNotSafeForScripting& control)
{
    return control.findChild<ConnectionBar*>();
}

// Checks the control is a full-screen window covering its screen, bar shown, keyboard grabbed.
void expectFullScreen(TestServerSession& s, const QString& title)
{
    // The control becomes a window of its own yet keeps its parent, so both isWindow() and
    // parentWidget() are checked.
    TMsRdpClientNotSafeForScripting& c = *s.control;
    EXPECT_TRUE(c.FullScreen());
    EXPECT_TRUE(c.isWindow());
    EXPECT_TRUE(c.isFullScreen());
    EXPECT_EQ(c.parentWidget(), &s.host) << "still owned by its host";
    EXPECT_EQ(c.screen(), s.host.screen());
    // The window system may apply the size after the call that asked for it, so this is polled.
    EXPECT_TRUE(waitUntil([&] { return c.geometry() == c.screen()->geometry(); }, 3s));
    // Ends this function before the bar is dereferenced; the calling test still goes on.
    ASSERT_NE(bar(c), nullptr);
    EXPECT_TRUE(bar(c)->isVisible());
    EXPECT_EQ(bar(c)->title(), title);
    EXPECT_EQ(bar(c)->geometry().top(), 0);
    // The tolerance absorbs integer rounding: a bar 300 wide at x 250 in a control 800 wide has
    // its centre at 399, not 400.
    EXPECT_NEAR(bar(c)->geometry().center().x(), c.width() / 2, 2) << "bar at the top centre";
    EXPECT_TRUE(waitUntil([&] { return QWidget::keyboardGrabber() == &c; }, 3s))
        << "keyboard grabbed";
}

// Checks that the control is an ordinary child again, filling its host, with the keyboard released
// and the bar hidden but not deleted.
void expectWindowed(TestServerSession& s)
{
    TMsRdpClientNotSafeForScripting& c = *s.control;
    EXPECT_FALSE(c.FullScreen());
    EXPECT_FALSE(c.isWindow());
    EXPECT_EQ(c.parentWidget(), &s.host);
    EXPECT_TRUE(c.isVisible());
    EXPECT_TRUE(waitUntil([&] { return c.geometry() == s.host.rect(); }, 3s))
        << "back in its place in the host's layout";
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    EXPECT_FALSE(bar(c)->isVisible());
}

} // namespace

TEST(FullScreen, EveryWayInAndOutRaisesEachEventOnceAndPutsTheControlBack)
{
    TestServer server;
    TestServerSession s(server);
    ASSERT_TRUE(s.connect()) << s.log.events().join(' ').toStdString();
    TMsRdpClientNotSafeForScripting& c = *s.control;

    // One way to enter and leave full screen, with the exact events the round trip must raise.
    struct Way
    {
        const char* name;
        std::function<void()> enter;
        std::function<void()> leave;
        QStringList events;
    };
    // Setting the property or using the bar raises just the enter and leave events. The hotkey
    // raises a request before each of them, so its rounds expect four events instead of two.
    const std::vector<Way> ways{
        {"property",
         [&] { c.setFullScreen(true); },
         [&] { c.setFullScreen(false); },
         {"OnEnterFullScreenMode", "OnLeaveFullScreenMode"}},
        {"hotkey",
         [&] { pressPause(c); },
         [&] { pressPause(c); },
         {"OnRequestGoFullScreen", "OnEnterFullScreenMode", "OnRequestLeaveFullScreen",
          "OnLeaveFullScreenMode"}},
        {"hotkey from X11",
         [&] { pressBreak(c); },
         [&] { pressBreak(c); },
         {"OnRequestGoFullScreen", "OnEnterFullScreenMode", "OnRequestLeaveFullScreen",
          "OnLeaveFullScreenMode"}},
        {"bar restore",
         [&] { c.setFullScreen(true); },
         [&] { QTest::mouseClick(barButton(c, "restoreButton"), Qt::LeftButton); },
         {"OnEnterFullScreenMode", "OnLeaveFullScreenMode"}},
    };
    int round = 0;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        // Each round is judged on its own events, so those of the previous way are dropped.
        s.screenEvents.clear();
        // The number makes each title different, so one left over from the round before would fail
        // the check.
        const QString title = QStringLiteral("连接服务器：第%1个").arg(++round);
        c.setFullScreenTitle(title);
        way.enter();
        c.setFullScreen(true); // already: no second event
        expectFullScreen(s, title);
        // Lets events queued by entering run before the way out is tried.
        QCoreApplication::processEvents();
        way.leave();
        c.setFullScreen(false); // already: no second event
        expectWindowed(s);
        // Waits until enough events have come, then a little longer, so that a surplus one also
        // arrives before the exact comparison.
        EXPECT_TRUE(waitUntil([&] { return s.screenEvents.size() >= way.events.size(); }, 3s));
        QTest::qWait(100);
        EXPECT_EQ(s.screenEvents, way.events);
    }
    EXPECT_EQ(c.Connected(), 1) << "the session carried on throughout";
}

TEST(FullScreen, TextsSetWhileFullScreenShowAtOnce)
{
    TestServer server;
    TestServerSession s(server);
    ASSERT_TRUE(s.connect());
    TMsRdpClientNotSafeForScripting& c = *s.control;
    c.setFullScreenTitle(QStringLiteral("连接服务器：旧"));
    c.setFullScreen(true);
    // Changed while the bar is showing; the bar, its label and the window title must follow
    // without waiting for the event loop.
    c.setFullScreenTitle(QStringLiteral("连接服务器：新"));
    EXPECT_EQ(bar(c)->title(), QStringLiteral("连接服务器：新"));
    EXPECT_EQ(bar(c)->findChild<QLabel*>("titleLabel")->text(), QStringLiteral("连接服务器：新"));
    EXPECT_EQ(c.windowTitle(), QStringLiteral("连接服务器：新"));
    // The server's desktop (one colour) fills the screen under the bar.
    EXPECT_TRUE(waitUntil(
        [&] { return colourNear(renderedPixel(c, c.width() / 2, c.height() / 2), 0x3366cc, 24); },
        10s));
    // Keeps a picture in the working directory for a person to look at; the test does not depend
    // on it.
    c.grab().save(QDir::currentPath() + "/control-fullscreen.png");
    c.setFullScreen(false);
    EXPECT_NE(c.windowTitle(), QStringLiteral("连接服务器：新")) << "title not left behind";
}

TEST(FullScreen, BarCloseDisconnectsAndLeavesFullScreen)
{
    TestServer server;
    TestServerSession s(server);
    ASSERT_TRUE(s.connect());
    s.control->setFullScreen(true);
    // EventLog does not record the full-screen events, so this list takes both kinds to show their
    // order.
    QStringList order;
    QObject::connect(s.control, &IMsRdpClient::OnLeaveFullScreenMode, [&] { order << "leave"; });
    QObject::connect(s.control, &IMsRdpClient::OnDisconnected, [&] { order << "disconnected"; });
    QTest::mouseClick(barButton(*s.control, "closeButton"), Qt::LeftButton);
    // The state changes with the click itself, while OnDisconnected is waited for.
    EXPECT_EQ(s.control->Connected(), 0);
    ASSERT_TRUE(s.log.waitFor("OnDisconnected(1)", 10s));
    expectWindowed(s);
    EXPECT_EQ(s.screenEvents, QStringList({"OnEnterFullScreenMode", "OnLeaveFullScreenMode"}));
    EXPECT_EQ(order, QStringList({"leave", "disconnected"})) << "OnDisconnected comes last";
}

TEST(FullScreen, SessionEndedByTheServerLeavesFullScreen)
{
    TestServer server;
    TestServerSession s(server);
    ASSERT_TRUE(s.connect());
    s.control->setFullScreen(true);
    QStringList order;
    QObject::connect(s.control, &IMsRdpClient::OnLeaveFullScreenMode, [&] { order << "leave"; });
    QObject::connect(s.control, &IMsRdpClient::OnDisconnected, [&] { order << "disconnected"; });
    server.send("disconnect-error 0x01");
    // Only the prefix is awaited: this test is about leaving full screen, not about the reason
    // number.
    ASSERT_TRUE(s.log.waitForPrefix("OnDisconnected", 10s));
    expectWindowed(s);
    EXPECT_EQ(s.screenEvents, QStringList({"OnEnterFullScreenMode", "OnLeaveFullScreenMode"}));
    EXPECT_EQ(order, QStringList({"leave", "disconnected"})) << "OnDisconnected comes last";
}

TEST(FullScreen, MinimiseLetsTheKeyboardGo)
{
    TestServer server;
    TestServerSession s(server);
    ASSERT_TRUE(s.connect());
    TMsRdpClientNotSafeForScripting& c = *s.control;
    c.setFullScreen(true);
    // Without a grab to begin with, the check for its release after minimising would prove
    // nothing.
    ASSERT_TRUE(waitUntil([&] { return QWidget::keyboardGrabber() == &c; }, 3s));
    QTest::mouseClick(barButton(c, "minimiseButton"), Qt::LeftButton);
    EXPECT_TRUE(c.isMinimized());
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    EXPECT_TRUE(c.FullScreen()) << "still in full-screen mode, only minimised";
    // Leaves straight from the minimised state; expectWindowed also checks that the control is
    // visible again.
    c.setFullScreen(false);
    expectWindowed(s);
}

TEST(FullScreen, UnpinnedBarHidesAndComesBackAtTheTopEdge)
{
    TestServer server;
    TestServerSession s(server);
    ASSERT_TRUE(s.connect());
    TMsRdpClientNotSafeForScripting& c = *s.control;
    c.setFullScreen(true);
    ConnectionBar* b = bar(c);
    b->setPinned(false);
    EXPECT_TRUE(waitUntil([&] { return !b->isVisible(); }, 6s)) << "hidden after a while";
    // Movement in the middle of the screen must not bring the bar back.
    QTest::mouseMove(&c, QPoint(c.width() / 2, c.height() / 2));
    EXPECT_FALSE(b->isVisible());
    // A quarter of the way across, so the top edge has to respond away from the bar's centre too.
    QTest::mouseMove(&c, QPoint(c.width() / 4, 0));
    EXPECT_TRUE(waitUntil([&] { return b->isVisible(); }, 2s)) << "pointer at the top edge";
    b->setPinned(true);
    // Waits half a second past the hide delay, by which time an unpinned bar would have gone.
    QTest::qWait(ConnectionBar::hideDelayMs + 500);
    EXPECT_TRUE(b->isVisible()) << "pinned stays";
}

// The request made before connecting is kept: it changes nothing at first, takes effect once the
// session is there and ends with it.
TEST(FullScreen, RequestedBeforeConnectAppliesWithTheSessionAndNeverWithout)
{
    TestServer server;
    TestServerSession s(server);
    TMsRdpClientNotSafeForScripting& c = *s.control;
    c.setFullScreen(true);
    // Gives a wrongly early switch time to happen before its absence is checked.
    QTest::qWait(100);
    EXPECT_FALSE(c.isWindow()) << "no session: nothing to show full screen";
    EXPECT_TRUE(s.screenEvents.isEmpty());
    ASSERT_TRUE(s.connect());
    EXPECT_TRUE(c.isFullScreen());
    c.Disconnect();
    // Checked straight after Disconnect(), with no setFullScreen(false): ending the session is
    // enough to put the control back.
    expectWindowed(s);
    QTest::qWait(100);
    EXPECT_EQ(s.screenEvents, QStringList({"OnEnterFullScreenMode", "OnLeaveFullScreenMode"}));
}
