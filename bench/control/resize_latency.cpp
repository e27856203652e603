// How long the remote desktop takes to follow a window resize: the control in a 1024x768 window
// against rdp-test-server with its display-control channel; each round resizes the window and
// times (a) until OnRemoteDesktopSizeChange and (b) until the first frame at the new size is
// shown. The control waits 200 ms after the last size change before asking (a drag would
// otherwise send a request per pixel), so that much of each figure is by design.
//
//   build/bench/control/control-resize-bench [ROUNDS]   (default 20; QT_QPA_PLATFORM=offscreen)

#include "TMsRdpClient.h"
#include "TestServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

namespace {

class RunPrompts : public SessionPrompts
{
public:
    CertificateAnswer askCertificate(QWidget*, const CertificateInfo&) override
    {
        return CertificateAnswer::AcceptOnce;
    }
    std::optional<Credentials> askCredentials(QWidget*, const QString&, const Credentials&) override
    {
        return std::nullopt;
    }
};

void report(const char* what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    const double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / double(ms.size());
    std::printf("%-32s mean %7.1f ms  median %7.1f ms  min %7.1f ms  max %7.1f ms\n", what, mean,
                ms[ms.size() / 2], ms.front(), ms.back());
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

    TestServer::Options options;
    options.displayControl = true;
    TestServer server(options);

    TMsRdpClientNotSafeForScripting rdp(nullptr, std::make_shared<RunPrompts>());
    rdp.resize(1024, 768);
    rdp.setServer(QString::fromStdString(server.host()));
    rdp.setUserName(QString::fromStdString(server.user()));
    rdp.AdvancedSettings2().setRDPPort(server.port());
    rdp.AdvancedSettings2().setClearTextPassword(QString::fromStdString(server.password()));
    rdp.show();

    bool connected = false;
    QSize reported;
    QObject::connect(&rdp, &IMsRdpClient::OnConnected, [&] { connected = true; });
    QObject::connect(&rdp, &IMsRdpClient::OnRemoteDesktopSizeChange,
                     [&](int w, int h) { reported = QSize(w, h); });
    rdp.Connect();
    if (!QTest::qWaitFor([&] { return connected; }, 20000) ||
        !server.waitForLog("display control offered")) {
        std::fprintf(stderr, "control-resize-bench: no session with display control\n");
        return 1;
    }
    QTest::qWait(500);

    std::vector<double> toEvent;
    std::vector<double> toFrame;
    for (int round = 0; round < rounds; ++round) {
        const QSize size = round % 2 ? QSize(1024, 768) : QSize(900, 700);
        QElapsedTimer timer;
        timer.start();
        rdp.resize(size);
        if (!QTest::qWaitFor([&] { return reported == size; }, 10000))
            return 1;
        toEvent.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!QTest::qWaitFor([&] { return rdp.desktopImage().size() == size; }, 10000))
            return 1;
        toFrame.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("resize to new desktop, %d rounds (200 ms of each is the control's debounce)\n",
                rounds);
    report("to OnRemoteDesktopSizeChange", toEvent);
    report("to first frame at the new size", toFrame);
    rdp.Disconnect();
    return 0;
}
