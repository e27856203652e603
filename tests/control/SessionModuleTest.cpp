// The sessions' module: FreeRDP is loaded at the first Connect(), not with the control, and a
// missing or wrong module makes Connect() fail with the control's exception instead of
// crashing. This executable links no FreeRDP of its own, so its memory map tells.

#include "SessionModule.h"
#include "ControlHarness.h"
#include "SilentListener.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

bool freeRdpLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains("libfreerdp2.so");
}

void aimAtClosedPort(TMsRdpClientNotSafeForScripting& control)
{
    control.resize(640, 480);
    control.setServer(QStringLiteral("127.0.0.1"));
    control.setUserName(QStringLiteral("nobody"));
    control.AdvancedSettings2().setRDPPort(freeClosedPort());
    control.AdvancedSettings2().setClearTextPassword(QStringLiteral("nothing"));
}

} // namespace

TEST(SessionModule, FreeRdpComesWithTheFirstConnect)
{
    IsolatedConfig config;
    TMsRdpClientNotSafeForScripting control(nullptr, std::make_shared<ScriptedPrompts>());
    aimAtClosedPort(control);
    control.show();
    ASSERT_FALSE(freeRdpLoaded()) << "a control that never connected loaded FreeRDP";

    EventLog log(control);
    control.Connect();
    EXPECT_TRUE(freeRdpLoaded());
    ASSERT_TRUE(log.waitForPrefix("OnDisconnected", 30s));
    EXPECT_EQ(log.events(), QStringList({"OnConnecting", "OnDisconnected(516)"}));
}

struct BrokenModule
{
    const char* name;
    const char* fileName;
};

void PrintTo(const BrokenModule& c, std::ostream* out)
{
    *out << c.name;
}

class BrokenSessionModule : public ::testing::TestWithParam<BrokenModule>
{
};

TEST_P(BrokenSessionModule, ConnectFailsAndTheControlStaysUsable)
{
    IsolatedConfig config;
    TMsRdpClientNotSafeForScripting control(
        nullptr, std::make_shared<ScriptedPrompts>(),
        std::make_shared<SessionModule>(QString::fromLatin1(GetParam().fileName)));
    aimAtClosedPort(control);
    EventLog log(control);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            control.Connect();
            FAIL() << "Connect() succeeded without a session module";
        } catch (const EOleException& e) {
            EXPECT_EQ(e.ErrorCode(), RdpStatus::Fail);
            EXPECT_TRUE(QString::fromStdString(e.what()).startsWith("无法加载远程桌面组件"))
                << e.what();
        }
        EXPECT_EQ(control.Connected(), 0);
    }
    control.Disconnect(); // nothing to end
    QCoreApplication::processEvents();
    EXPECT_TRUE(log.events().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Modules, BrokenSessionModule,
                         ::testing::Values(BrokenModule{"Missing",
                                                        "libveskor-rdp-session-missing.so"},
                                           // Loads, but is not ours: no entry point.
                                           BrokenModule{"NoEntryPoint", "libX11.so.6"}),
                         [](const auto& info) { return std::string(info.param.name); });
