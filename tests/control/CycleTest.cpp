// Many sessions in a row on one control, ended in every phase, some before the previous one has
// finished tearing down. Built a second time under AddressSanitizer (control_cycle_tests_asan).

#include "ControlHarness.h"
#include "ShadowServer.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

std::unique_ptr<TMsRdpClientNotSafeForScripting> controlFor(const ShadowServer& server)
{
    auto prompts = std::make_shared<ScriptedPrompts>();
    prompts->certificateAnswer = CertificateAnswer::AcceptAndRemember;
    auto control = std::make_unique<TMsRdpClientNotSafeForScripting>(nullptr, prompts);
    control->resize(640, 480);
    control->setServer(QString::fromStdString(server.host()));
    control->setUserName(QString::fromStdString(server.user()));
    control->AdvancedSettings2().setRDPPort(server.port());
    control->AdvancedSettings2().setClearTextPassword(QString::fromStdString(server.password()));
    return control;
}

// Between two OnDisconnected there is at most one session: one OnConnecting at most, and
// OnConnected only after it; the log ends with an OnDisconnected.
void expectSessionsInOrder(const QStringList& events)
{
    int connecting = 0;
    for (const QString& e : events) {
        if (e == "OnConnecting")
            ASSERT_EQ(++connecting, 1) << events;
        else if (e == "OnConnected")
            ASSERT_EQ(connecting, 1) << events;
        else if (e.startsWith("OnDisconnected"))
            connecting = 0;
    }
    ASSERT_FALSE(events.isEmpty());
    EXPECT_TRUE(events.last().startsWith("OnDisconnected")) << events;
}

} // namespace

TEST(Cycles, ThirtySessionsEndedInEveryPhaseReportInOrder)
{
    IsolatedConfig config;
    ShadowServer server;
    auto control = controlFor(server);
    EventLog log(*control);

    constexpr int cycles = 30;
    for (int i = 0; i < cycles; ++i) {
        aimAt(*control, server); // the control forgets the password at each Connect()
        control->Connect();
        switch (i % 3) {
        case 0: // cut at once, before anything happened
            break;
        case 1: // cut while connecting, at varying moments
            QTest::qWait(20 * (i % 7));
            break;
        case 2: { // cut a running session
            const int before = log.count("OnConnected");
            ASSERT_TRUE(waitUntil([&] { return log.count("OnConnected") > before; }, 30s))
                << log.events();
            break;
        }
        }
        control->Disconnect();
        ASSERT_EQ(control->Connected(), 0);
        if (i % 2 == 0) // sometimes wait for the end, sometimes connect again at once
            ASSERT_TRUE(waitUntil([&] { return log.count("OnDisconnected(1)") == i + 1; }, 30s));
    }
    ASSERT_TRUE(waitUntil([&] { return log.count("OnDisconnected(1)") == cycles; }, 30s))
        << log.events();
    EXPECT_GE(log.count("OnConnected"), cycles / 3);
    expectSessionsInOrder(log.events());
}

TEST(Cycles, EachSessionsEventsComeBeforeTheNextSessions)
{
    IsolatedConfig config;
    ShadowServer server;
    auto control = controlFor(server);
    EventLog log(*control);

    // Connect again while the previous session is still tearing down, ten times.
    for (int i = 0; i < 10; ++i) {
        aimAt(*control, server); // the control forgets the password at each Connect()
        control->Connect();
        QTest::qWait(30 * (i % 5));
        control->Disconnect();
    }
    aimAt(*control, server); // the control forgets the password at each Connect()
    control->Connect();
    ASSERT_TRUE(log.waitFor("OnConnected", 30s)) << log.events();
    control->Disconnect();
    ASSERT_TRUE(waitUntil([&] { return log.count("OnDisconnected(1)") == 11; }, 30s))
        << log.events();

    expectSessionsInOrder(log.events());
}

TEST(Cycles, DestroyingTheControlInEveryPhaseIsSafe)
{
    IsolatedConfig config;
    ShadowServer server;
    for (int phase = 0; phase < 4; ++phase) {
        auto control = controlFor(server);
        EventLog log(*control);
        aimAt(*control, server); // the control forgets the password at each Connect()
        control->Connect();
        if (phase == 1)
            QTest::qWait(50);
        if (phase >= 2)
            ASSERT_TRUE(log.waitFor("OnConnected", 30s)) << log.events();
        if (phase == 3)
            control->Disconnect(); // destroyed while the ended session tears down
        control.reset();
        QTest::qWait(50); // events still queued for the control must not run
    }
}
