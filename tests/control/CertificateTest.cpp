// The server's identity: a certificate seen for the first time is asked about, a remembered one
// connects silently, a changed one is asked about as changed, and a rejected one ends the attempt.

#include "ControlHarness.h"
#include "ShadowServer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

struct Attempt
{
    QStringList events;
    std::vector<CertificateInfo> asked;
    bool connected = false;
};

// One connection attempt that answers a certificate prompt with `answer`; ends the session
// again when it came up.
Attempt attempt(const ShadowServer& server, CertificateAnswer answer)
{
    auto prompts = std::make_shared<ScriptedPrompts>();
    prompts->certificateAnswer = answer;
    TMsRdpClientNotSafeForScripting control(nullptr, prompts);
    EventLog log(control);
    control.resize(800, 600);
    control.setServer(QString::fromStdString(server.host()));
    control.setUserName(QString::fromStdString(server.user()));
    control.AdvancedSettings2().setRDPPort(server.port());
    control.AdvancedSettings2().setClearTextPassword(QString::fromStdString(server.password()));
    control.Connect();
    waitUntil(
        [&] { return log.contains("OnConnected") || log.waitForPrefix("OnDisconnected", 0ms); },
        30s);
    Attempt result;
    result.connected = log.contains("OnConnected");
    if (result.connected)
        control.Disconnect();
    log.waitForPrefix("OnDisconnected", 10s);
    result.events = log.events();
    result.asked = prompts->certificatesAsked;
    return result;
}

} // namespace

TEST(Certificate, RememberedConnectsSilentlyAndAChangedOneIsWarnedAbout)
{
    IsolatedConfig config;
    QTemporaryDir state;
    ShadowServer server({.stateDir = state.path().toStdString()});

    const Attempt first = attempt(server, CertificateAnswer::AcceptAndRemember);
    ASSERT_TRUE(first.connected) << first.events;
    ASSERT_EQ(first.asked.size(), 1u);
    const CertificateInfo& seen = first.asked[0];
    EXPECT_FALSE(seen.changed);
    EXPECT_EQ(seen.host, "127.0.0.1");
    EXPECT_EQ(seen.port, server.port());
    EXPECT_FALSE(seen.subject.isEmpty());
    EXPECT_FALSE(seen.issuer.isEmpty());
    EXPECT_EQ(seen.fingerprint.split(':').size(), 32)
        << seen.fingerprint.toStdString() << " is not a SHA-256 fingerprint";
    EXPECT_EQ(first.events.mid(0, 3),
              (QStringList{"OnConnecting", "OnAuthenticationWarningDisplayed",
                           "OnAuthenticationWarningDismissed"}));

    const Attempt second = attempt(server, CertificateAnswer::Reject);
    EXPECT_TRUE(second.connected) << second.events;
    EXPECT_TRUE(second.asked.empty());
    EXPECT_FALSE(second.events.contains("OnAuthenticationWarningDisplayed"));

    server.newCertificate();
    const Attempt changed = attempt(server, CertificateAnswer::Reject);
    EXPECT_FALSE(changed.connected);
    ASSERT_EQ(changed.asked.size(), 1u);
    EXPECT_TRUE(changed.asked[0].changed);
    EXPECT_EQ(changed.asked[0].oldFingerprint, seen.fingerprint);
    EXPECT_NE(changed.asked[0].fingerprint, seen.fingerprint);
    EXPECT_EQ(changed.events.last(), "OnDisconnected(1)") << "the user's own choice";

    const Attempt acceptedOnce = attempt(server, CertificateAnswer::AcceptOnce);
    EXPECT_TRUE(acceptedOnce.connected) << acceptedOnce.events;
    ASSERT_EQ(acceptedOnce.asked.size(), 1u);
    EXPECT_TRUE(acceptedOnce.asked[0].changed) << "rejecting must not have replaced the old one";

    const Attempt again = attempt(server, CertificateAnswer::Reject);
    EXPECT_EQ(again.asked.size(), 1u) << "accepted once is not remembered";
    EXPECT_FALSE(again.connected);
}

TEST(Certificate, RejectedAtFirstSightEndsTheAttemptAndIsAskedAgain)
{
    IsolatedConfig config;
    ShadowServer server;
    for (int i = 0; i < 2; ++i) {
        const Attempt rejected = attempt(server, CertificateAnswer::Reject);
        EXPECT_FALSE(rejected.connected);
        EXPECT_EQ(rejected.asked.size(), 1u);
        EXPECT_EQ(rejected.events,
                  (QStringList{"OnConnecting", "OnAuthenticationWarningDisplayed",
                               "OnAuthenticationWarningDismissed", "OnDisconnected(1)"}));
    }
}
