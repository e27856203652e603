// What a server says during a session, from the scriptable test server: logon notifications,
// logon errors, its own desktop resize, and the ways it ends a session.

#include "TestServerSession.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The events after OnConnected, minus the size reports of the connect itself.
QStringList eventsAfterConnect(const EventLog& log)
{
    QStringList events = log.events();
    events = events.mid(events.indexOf("OnConnected") + 1);
    events.removeIf([](const QString& e) { return e.startsWith("OnRemoteDesktopSizeChange"); });
    return events;
}

} // namespace

TEST(ServerEvents, LogonNotificationOfEveryKindReportsTheLogonOnceWithTheUserName)
{
    for (const char* command : {"logon-notify", "logon-notify long", "logon-notify plain"}) {
        SCOPED_TRACE(command);
        TestServer server({.script = {command, command}});
        TestServerSession s(server);
        ASSERT_TRUE(s.connect());
        ASSERT_TRUE(s.log.waitForPrefix("OnUserNameAcquired", 10s));
        ASSERT_TRUE(server.waitForLog(std::string("conn 1: ") + command, 10s, 2));
        QTest::qWait(300);
        const QStringList expected{
            "OnLoginComplete", "OnUserNameAcquired(" + QString::fromStdString(server.user()) + ")"};
        EXPECT_EQ(eventsAfterConnect(s.log), expected);
    }
}

TEST(ServerEvents, LogonErrorsReportTheirCode)
{
    struct Case
    {
        const char* command;
        int code;
    };
    // LOGON_MSG_SESSION_CONTINUE carries a LOGON_FAILED_* code; the other messages are the code.
    const Case cases[]{
        {"logon-error 2 0xFFFFFFFE", 2},  // LOGON_FAILED_OTHER
        {"logon-error 0 0xFFFFFFFE", 0},  // LOGON_FAILED_BAD_PASSWORD
        {"logon-error 0 0xFFFFFFF9", -7}, // LOGON_MSG_DISCONNECT_REFUSED
        {"logon-error 0 0xFFFFFFFD", -3}, // LOGON_MSG_BUMP_OPTIONS
    };
    TestServer server;
    TestServerSession s(server);
    ASSERT_TRUE(s.connect());
    QStringList expected;
    for (const Case& c : cases) {
        server.send(c.command);
        expected << QString("OnLogonError(%1)").arg(c.code);
        EXPECT_TRUE(s.log.waitFor(expected.last(), 10s)) << c.command;
    }
    QTest::qWait(300);
    EXPECT_EQ(eventsAfterConnect(s.log), expected) << "each error once, nothing else";
    EXPECT_EQ(s.control->Connected(), 1);
}

TEST(ServerEvents, ServerResizeIsReportedAndShown)
{
    TestServer server;
    TestServerSession s(server);
    ASSERT_TRUE(s.connect());
    server.send("resize 800 600");
    ASSERT_TRUE(s.log.waitFor("OnRemoteDesktopSizeChange(800,600)", 10s));
    EXPECT_EQ(s.control->desktopSize(), QSize(800, 600));
    EXPECT_TRUE(
        waitUntil([&] { return s.control->desktopImage().size() == QSize(800, 600); }, 10s));
    server.send("fill 00ff00");
    EXPECT_TRUE(waitUntil(
        [&] { return colourNear(renderedPixel(*s.control, 512, 384), 0x00ff00, 24); }, 10s));

    // Larger again: FreeRDP now draws into new pixels, which must be the ones shown, up to the
    // last row and column, with nothing of the smaller desktop left in them.
    server.send("resize 1024 768");
    ASSERT_TRUE(s.log.waitFor("OnRemoteDesktopSizeChange(1024,768)", 10s));
    server.send("fill 0000ff");
    EXPECT_TRUE(waitUntil(
        [&] {
            return colourNear(renderedPixel(*s.control, 1023, 767), 0x0000ff, 24) &&
                   colourNear(renderedPixel(*s.control, 0, 0), 0x0000ff, 24);
        },
        10s));
    const QImage image = s.control->desktopImage();
    ASSERT_EQ(image.size(), QSize(1024, 768));
    int wrong = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            wrong += !colourNear(image.pixel(x, y) & 0xFFFFFF, 0x0000ff, 24);
    }
    EXPECT_EQ(wrong, 0);
}

TEST(ServerEvents, ServerEndingTheSessionGivesItsReasonAndNoReconnect)
{
    struct Case
    {
        const char* command;
        int reason;
    };
    const Case cases[]{
        {"disconnect-error 0x01", 3},       // administrator's disconnect (then "user requested")
        {"disconnect-error 0x01 close", 3}, // the same without the ultimatum
        {"disconnect-error 0x0B", 2},       // the user disconnected (from another place)
        {"disconnect-error 0x0C", 2},       // the user logged off
        {"disconnect", 2},                  // an ultimatum alone: the user's logoff
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        TestServer server;
        TestServerSession s(server);
        ASSERT_TRUE(s.connect());
        server.send(c.command);
        ASSERT_TRUE(s.log.waitForPrefix("OnDisconnected", 10s));
        EXPECT_EQ(s.log.events().last(), QString("OnDisconnected(%1)").arg(c.reason));
        EXPECT_TRUE(s.reconnectEvents.isEmpty()) << s.reconnectEvents.join(' ').toStdString();
        EXPECT_EQ(s.control->Connected(), 0);
    }
}
