// Connections that cannot succeed end with the right reason, and the control's members refuse
// only what they must.

#include "ControlHarness.h"
#include "SilentListener.h"

#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// One connection that must fail, and the reason it must fail with.
struct Unreachable
{
    // Becomes the last part of the test's name, so only letters and digits are used.
    const char* name;
    QString server;
    int port; // 0: a loopback port nothing listens on, chosen when the case runs
    int reason;
};

// GoogleTest finds this by argument type and prints the case's name instead of its raw bytes.
void PrintTo(const Unreachable& c, std::ostream* out)
{
    *out << c.name;
}

class UnreachableServer : public ::testing::TestWithParam<Unreachable>
{
};

std::unique_ptr<TMsRdpClientNotSafeForScripting> controlFor(const QString& server, int port,
                                                            std::shared_ptr<SessionPrompts> prompts)
{
    // No parent widget, so the returned pointer is the sole owner and a test can destroy the
    // control with reset().
    auto control = std::make_unique<TMsRdpClientNotSafeForScripting>(nullptr, std::move(prompts));
    control->resize(800, 600);
    control->setServer(server);
    control->setUserName("nobody");
    control->AdvancedSettings2().setRDPPort(port);
    control->AdvancedSettings2().setClearTextPassword("nothing");
    return control;
}

} // namespace

TEST_P(UnreachableServer, EndsWithItsReason)
{
    IsolatedConfig config;
    // Chosen here and not in the parameter list, which is built before the tests run, so that the
    // port is still closed when it is used.
    const int port = GetParam().port != 0 ? GetParam().port : freeClosedPort();
    auto control = controlFor(GetParam().server, port, std::make_shared<ScriptedPrompts>());
    EventLog log(*control);
    control->Connect();
    // Waits for any reason, so a wrong one shows up in the comparison below and not as a timeout.
    ASSERT_TRUE(log.waitForPrefix("OnDisconnected", 30s));
    // The whole log is compared, so an extra event such as OnConnected or OnLogonError fails the
    // case as well.
    const QStringList expected{"OnConnecting",
                               QString("OnDisconnected(%1)").arg(GetParam().reason)};
    EXPECT_EQ(log.events(), expected);
    EXPECT_EQ(control->Connected(), 0);
}

// The first case has port 0 and gets a closed port at run time; the second keeps 3389, which is
// never reached because names under .invalid do not resolve.
INSTANTIATE_TEST_SUITE_P(Reasons, UnreachableServer,
                         ::testing::Values(Unreachable{"ClosedPort", "127.0.0.1", 0, 516},
                                           Unreachable{"UnresolvableName", "nonexistent.invalid",
                                                       3389, 260}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SilentServer, DisconnectReturnsAtOnceAndReportsReason1)
{
    IsolatedConfig config;
    SilentListener silent;
    auto control = controlFor("127.0.0.1", silent.port(), std::make_shared<ScriptedPrompts>());
    EventLog log(*control);
    control->Connect();
    // Once the listener has accepted, the TCP connection stands and the client is past the stage
    // that the cases above fail in.
    ASSERT_TRUE(waitUntil([&] { return silent.acceptedCount() > 0; }, 10s));
    QTest::qWait(300); // the client now waits for an answer that never comes

    const auto before = std::chrono::steady_clock::now();
    control->Disconnect();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, 1s) << "Disconnect() must not wait for the server";
    EXPECT_EQ(control->Connected(), 0);
    // The event may come after Disconnect() has returned, so the event loop has to run before the
    // log is checked.
    ASSERT_TRUE(log.waitForPrefix("OnDisconnected", 5s));
    EXPECT_EQ(log.events().last(), "OnDisconnected(1)");
}

TEST(SilentServer, DestroyingTheControlWhileConnectingDoesNotHang)
{
    IsolatedConfig config;
    SilentListener silent;
    auto control = controlFor("127.0.0.1", silent.port(), std::make_shared<ScriptedPrompts>());
    control->Connect();
    ASSERT_TRUE(waitUntil([&] { return silent.acceptedCount() > 0; }, 10s));
    const auto before = std::chrono::steady_clock::now();
    // No Disconnect() first: the destructor itself has to end the pending attempt, and within two
    // seconds.
    control.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    QTest::qWait(100); // nothing posted to the dead control may run
}

TEST(Members, RefuseOnlyWhatTheyMust)
{
    IsolatedConfig config;
    SilentListener silent;
    auto control = controlFor("", silent.port(), std::make_shared<ScriptedPrompts>());
    // Runs one call and returns the error code it threw, or 0 if it was accepted. A refusal must
    // also carry a message.
    const auto code = [](auto&& call) {
        try {
            call();
        } catch (const EOleException& e) {
            EXPECT_FALSE(QString::fromUtf8(e.what()).isEmpty());
            return e.ErrorCode();
        }
        return 0;
    };
    EXPECT_EQ(code([&] { control->Connect(); }), RdpStatus::InvalidArg) << "empty server";
    // Just outside both ends of the valid range; the loop after it tries the ends themselves, 1
    // and 65535.
    for (int port : {0, -1, 65536})
        EXPECT_EQ(code([&] { control->AdvancedSettings2().setRDPPort(port); }),
                  RdpStatus::InvalidArg)
            << port;
    for (int port : {1, 65535})
        EXPECT_EQ(code([&] { control->AdvancedSettings2().setRDPPort(port); }), 0) << port;
    for (int depth : {0, 1, 12, 31, 48})
        EXPECT_EQ(code([&] { control->setColorDepth(depth); }), RdpStatus::InvalidArg) << depth;
    for (int depth : {8, 15, 16, 24, 32})
        EXPECT_EQ(code([&] { control->setColorDepth(depth); }), 0) << depth;

    // The loop above left the port at 65535, so it is set back before connecting.
    control->AdvancedSettings2().setRDPPort(silent.port());
    control->setServer("127.0.0.1");
    control->Connect();
    // The listener never answers, so the first attempt is still pending when the second Connect()
    // comes.
    EXPECT_EQ(code([&] { control->Connect(); }), RdpStatus::Unexpected) << "session exists";
    // Property writes during a session configure the next one.
    EXPECT_EQ(code([&] { control->setServer("elsewhere"); }), 0);
    // Neither this port nor the server name above is ever connected to; only their acceptance
    // matters.
    EXPECT_EQ(code([&] { control->AdvancedSettings2().setRDPPort(3389); }), 0);
    control->Disconnect();
    EXPECT_EQ(control->Connected(), 0);
}
