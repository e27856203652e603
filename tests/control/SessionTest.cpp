// The control against a real RDP server (FreeRDP's shadow server on its own Xvfb): what a user
// sees and what the server receives.

#include "ControlHarness.h"
#include "InputRecorder.h"
#include "ShadowServer.h"

#include <QDir>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

struct Connection
{
    IsolatedConfig config;
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
    TMsRdpClientNotSafeForScripting control{nullptr, prompts};
    EventLog log{control};

    explicit Connection(const ShadowServer& server, QSize size = {1024, 768})
    {
        control.resize(size);
        control.setServer(QString::fromStdString(server.host()));
        control.setUserName(QString::fromStdString(server.user()));
        control.AdvancedSettings2().setRDPPort(server.port());
        control.AdvancedSettings2().setClearTextPassword(QString::fromStdString(server.password()));
        control.setConnectingText(QStringLiteral("正在连接..."));
        control.setDisconnectedText(QStringLiteral("已断开"));
    }
};

bool waitForColour(TMsRdpClientNotSafeForScripting& control, QPoint at, std::uint32_t rgb)
{
    return waitUntil([&] { return colourNear(renderedPixel(control, at.x(), at.y()), rgb, 24); },
                     20s);
}

} // namespace

TEST(Session, GoodCredentialsRaiseEventsInOrderAndShowTheServersDesktop)
{
    ShadowServer server;
    server.fillRoot(0x3366cc);
    Connection c(server);
    c.control.show();

    const auto started = std::chrono::steady_clock::now();
    c.control.Connect();
    EXPECT_EQ(c.control.Connected(), 2);
    EXPECT_TRUE(c.log.events().isEmpty()) << "no event from inside Connect()";
    ASSERT_TRUE(c.log.waitFor("OnConnected", 20s)) << c.log.events().join(' ').toStdString();
    EXPECT_EQ(c.control.Connected(), 1);
    ASSERT_TRUE(waitForColour(c.control, {512, 384}, 0x3366cc));
    const auto firstFrame = std::chrono::steady_clock::now() - started;
    std::printf("Connect() to first frame: %lld ms\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(firstFrame).count()));

    server.fillRoot(0xcc3322);
    EXPECT_TRUE(waitForColour(c.control, {100, 700}, 0xcc3322)) << "later changes are painted";
    c.control.grab().save(QDir::currentPath() + "/control-desktop.png");

    c.control.Disconnect();
    EXPECT_EQ(c.control.Connected(), 0);
    ASSERT_TRUE(c.log.waitFor("OnDisconnected(1)", 10s));
    const QStringList expected{"OnConnecting", "OnAuthenticationWarningDisplayed",
                               "OnAuthenticationWarningDismissed", "OnConnected",
                               "OnDisconnected(1)"};
    QStringList seen = c.log.events();
    seen.removeIf([](const QString& e) { return e.startsWith("OnRemoteDesktopSizeChange"); });
    EXPECT_EQ(seen, expected) << c.log.events().join(' ').toStdString();
    ASSERT_EQ(c.prompts->certificatesAsked.size(), 1u);
    EXPECT_EQ(c.prompts->certificatesAsked[0].port, server.port());
    EXPECT_FALSE(c.prompts->certificatesAsked[0].fingerprint.isEmpty());
}
