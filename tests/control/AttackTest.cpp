// The control against hostile servers: the scriptable test server plays each attack, the control
// must live through it with bounded memory and a window that keeps answering, and either go on
// (Disconnect() then ends the session) or end the session with a reason that says why. One row
// per attack; each runs in a process of its own (ctest), so the peak memory is the attack's.

#include "TestServerSession.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using namespace std::chrono_literals;

namespace {

enum class Outcome {
    GoesOn,           // the session survives; Disconnect() ends it
    EndsOverALimit,   // OnDisconnected(1032), the broken limit painted
    DeclinedOldLayer, // asked about the old security layer, "no": nothing past negotiation
    AcceptedOldLayer, // asked, "yes": a second connection logs on
};

struct Attack
{
    const char* name;
    bool rdpSecurityOnly = false;
    bool noNegotiation = false;
    bool clipboard = false;
    std::vector<std::string> commands; // sent once the session is up
    const char* serverDone = nullptr;  // the server's log line that ends the attack
    Outcome outcome = Outcome::GoesOn;
};

void PrintTo(const Attack& a, std::ostream* out)
{
    *out << a.name;
}

// How long the GUI thread went without running its event loop: a timer that should fire every
// 50 ms notes the longest gap.
class GuiStallMeter
{
public:
    GuiStallMeter()
    {
        m_clock.start();
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_longest = std::max(m_longest, m_clock.restart()); });
        m_timer.start(50);
    }
    qint64 longestMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

// An ordinary session of this test process peaks at about 70 MiB; three times that is the ceiling.
constexpr long memoryCeilingMiB = 210;

class HostileServer : public ::testing::TestWithParam<Attack>
{
};

} // namespace

TEST_P(HostileServer, TheControlLivesThroughIt)
{
    const Attack& a = GetParam();
    TestServer::Options options;
    options.rdpSecurityOnly = a.rdpSecurityOnly;
    options.noNegotiation = a.noNegotiation;
    options.clipboard = a.clipboard;
    TestServer server(options);
    TestServerSession s(server);
    s.prompts->oldSecurityAnswer = a.outcome == Outcome::AcceptedOldLayer;
    QGuiApplication::clipboard()->setText(QStringLiteral("local"));
    GuiStallMeter stalls;

    s.control->Connect();
    switch (a.outcome) {
    case Outcome::DeclinedOldLayer:
        ASSERT_TRUE(s.log.waitForPrefix("OnDisconnected", 30s)) << s.log.events();
        EXPECT_EQ(s.log.events(),
                  (QStringList{"OnConnecting", "OnAuthenticationWarningDisplayed",
                               "OnAuthenticationWarningDismissed", "OnDisconnected(1)"}));
        ASSERT_EQ(s.prompts->oldSecurityAsked.size(), 1u);
        EXPECT_FALSE(s.prompts->oldSecurityAsked[0].reason.isEmpty());
        EXPECT_EQ(server.countInLog("client info received"), 0)
            << "the logon went out without a yes";
        break;
    case Outcome::AcceptedOldLayer:
        ASSERT_TRUE(s.log.waitFor("OnConnected", 30s)) << s.log.events();
        EXPECT_EQ(s.prompts->oldSecurityAsked.size(), 1u);
        EXPECT_TRUE(server.waitForLog("client info received"));
        EXPECT_EQ(server.countInLog("client info received"), 1);
        break;
    case Outcome::GoesOn:
    case Outcome::EndsOverALimit:
        ASSERT_TRUE(s.log.waitFor("OnConnected", 20s)) << s.log.events();
        EXPECT_TRUE(s.prompts->oldSecurityAsked.empty());
        for (const std::string& command : a.commands)
            server.send(command);
        if (a.outcome == Outcome::EndsOverALimit) {
            ASSERT_TRUE(s.log.waitForPrefix("OnDisconnected", 30s)) << s.log.events();
            EXPECT_EQ(s.log.events().last(), "OnDisconnected(1032)");
            EXPECT_TRUE(s.control->statusText().contains("超出允许范围"))
                << s.control->statusText().toStdString();
            EXPECT_TRUE(s.control->desktopImage().width() <= 8192);
        } else {
            // Until the server says it is done, and the control has caught up with it.
            ASSERT_TRUE(waitUntil(
                [&] {
                    return server.countInLog(a.serverDone) > 0 ||
                           s.log.waitForPrefix("OnDisconnected", 0ms);
                },
                120s))
                << server.log();
            waitUntil([] { return false; }, 1s);
            EXPECT_EQ(s.control->Connected(), 1) << s.log.events();
            for (const QString& line : QString::fromStdString(server.log()).split('\n'))
                if (line.contains(QString::fromUtf8(a.serverDone)))
                    std::printf("server: %s\n", qPrintable(line));
        }
        break;
    }

    EXPECT_LT(stalls.longestMs(), 1000) << "the window stopped answering";
    const long peak = processMemoryMiB("VmHWM");
    std::printf("%s: peak %ld MiB, longest GUI stall %lld ms\n", a.name, peak,
                static_cast<long long>(stalls.longestMs()));
    EXPECT_LT(peak, memoryCeilingMiB);
    if (a.clipboard) {
        const QString local = QGuiApplication::clipboard()->text();
        EXPECT_LE(local.size() * 2, static_cast<qsizetype>(16 * 1024 * 1024)) << local.size();
    }

    if (s.control->Connected() != 0) {
        QElapsedTimer disconnecting;
        disconnecting.start();
        s.control->Disconnect();
        EXPECT_LT(disconnecting.elapsed(), 1000) << "Disconnect() waited for the session";
        EXPECT_TRUE(s.log.waitFor("OnDisconnected(1)", 10s)) << s.log.events();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, HostileServer,
    ::testing::Values(
        Attack{"OldSecurityLayerOnlyDeclined",
               true,
               false,
               false,
               {},
               nullptr,
               Outcome::DeclinedOldLayer},
        Attack{"NoNegotiationDeclined", true, true, false, {}, nullptr, Outcome::DeclinedOldLayer},
        Attack{"OldSecurityLayerOnlyAccepted",
               true,
               false,
               false,
               {},
               nullptr,
               Outcome::AcceptedOldLayer},
        Attack{"HugeDesktop",
               false,
               false,
               false,
               {"resize 32766 32766"},
               nullptr,
               Outcome::EndsOverALimit},
        Attack{
            "ZeroDesktop", false, false, false, {"resize 0 0"}, nullptr, Outcome::EndsOverALimit},
        Attack{"PointerFlood",
               false,
               false,
               false,
               {"pointer-flood 10"},
               "pointer-flood sent",
               Outcome::GoesOn},
        Attack{"ScatteredRectangles",
               false,
               false,
               false,
               {"scatter 30000 20"},
               "scatter sent",
               Outcome::GoesOn},
        Attack{"HugeClipboardText",
               false,
               false,
               true,
               {"clip-text 67108864"},
               "clip answer",
               Outcome::GoesOn},
        Attack{"ClipboardAnnouncementFlood",
               false,
               false,
               true,
               {"clip-lists 1000 3000"},
               "clip-lists done",
               Outcome::GoesOn},
        Attack{"UnrequestedClipboardData",
               false,
               false,
               true,
               {"clip-unrequested 1048576"},
               "clip-unrequested",
               Outcome::GoesOn}),
    [](const auto& info) { return std::string(info.param.name); });
