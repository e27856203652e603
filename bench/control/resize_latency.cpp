// How long the remote desktop takes to follow a window resize: the control in a 1024x768 window
// against rdp-test-server with its display-control channel; each round resizes the window and
// times (a) until OnRemoteDesktopSizeChange and (b) until the first frame at the new size is
// shown. The control waits 200 ms after the last size change before asking (a drag would
// otherwise send a request per pixel), so that much of each figure is by design.
// Then the same resizes for the control and for xfreerdp /dynamic-resolution (on a private
// Xvfb, its window sized by xdotool), each timed until the server's log shows the new desktop
// ("reactivated WxH"), and the ratio control / xfreerdp.
//
//   build/bench/control/control-resize-bench [ROUNDS]   (default 20; QT_QPA_PLATFORM=offscreen)

#include "Process.h"
#include "RunPrompts.h"
#include "TMsRdpClient.h"
#include "TestServer.h"
#include "XvfbDisplay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

double report(const char* what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    const double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / double(ms.size());
    std::printf("%-32s mean %7.1f ms  median %7.1f ms  min %7.1f ms  max %7.1f ms\n", what, mean,
                ms[ms.size() / 2], ms.front(), ms.back());
    return mean;
}

// Between two resizes of the comparison.
constexpr std::chrono::milliseconds settle(500);

QSize roundSize(int round)
{
    return round % 2 ? QSize(1024, 768) : QSize(900, 700);
}

std::string reactivated(QSize size)
{
    return "reactivated " + std::to_string(size.width()) + "x" + std::to_string(size.height());
}

// xfreerdp against its own server on its own X display; the time from each window resize to the
// server's new desktop. Empty when xfreerdp could not be run.
std::vector<double> peerRounds(int rounds)
{
    TestServer::Options options;
    options.displayControl = true;
    TestServer server(options);
    XvfbDisplay screen;
    char dir[] = "/tmp/resize-bench-XXXXXX";
    if (!mkdtemp(dir))
        return {};
    const peers::EnvironmentOverrides env{
        {"DISPLAY", screen.display()}, {"HOME", dir}, {"XDG_CONFIG_HOME", std::string(dir)}};
    const pid_t client = peers::spawnProcess(
        {"xfreerdp", "/v:" + server.host() + ":" + std::to_string(server.port()),
         "/u:" + server.user(), "/p:" + server.password(), "/sec:nla", "/cert:ignore", "/w:1024",
         "/h:768", "/dynamic-resolution", "/log-level:ERROR"},
        env, std::string(dir) + "/xfreerdp.log");
    std::vector<double> times;
    std::string window;
    if (server.waitForLog("activated 1024x768", std::chrono::seconds(20)) &&
        server.waitForLog("display control offered")) {
        for (int i = 0; i < 100 && window.empty(); ++i) {
            const std::string out = std::string(dir) + "/window";
            peers::runProcess({"xdotool", "search", "--name", "FreeRDP"},
                              {{"DISPLAY", screen.display()}}, std::chrono::seconds(10), out);
            std::ifstream(out) >> window;
            if (window.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int round = 0; !window.empty() && round < rounds; ++round) {
        // xfreerdp drops a resize that comes within 200 ms of its last request.
        std::this_thread::sleep_for(settle);
        const QSize size = roundSize(round);
        const int before = server.countInLog(reactivated(size));
        QElapsedTimer timer;
        timer.start();
        peers::runProcess({"xdotool", "windowsize", window, std::to_string(size.width()),
                           std::to_string(size.height())},
                          {{"DISPLAY", screen.display()}});
        if (!server.waitForLog(reactivated(size), std::chrono::seconds(10), before + 1))
            break;
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    peers::endProcess(client);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return times;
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
        const QSize size = roundSize(round);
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

    // Against the peer: both timed to the server's "reactivated" line.
    std::vector<double> ours;
    for (int round = 0; round < rounds; ++round) {
        QTest::qWait(int(settle.count())); // the same pause as the peer gets
        const QSize size = roundSize(round);
        const int before = server.countInLog(reactivated(size));
        QElapsedTimer timer;
        timer.start();
        rdp.resize(size);
        if (!QTest::qWaitFor([&] { return server.countInLog(reactivated(size)) > before; }, 10000))
            return 1;
        ours.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    rdp.Disconnect();
    const std::vector<double> theirs = peerRounds(rounds);
    std::printf("resize to the server's new desktop (server log), %d rounds\n", rounds);
    const double control = report("control", ours);
    if (theirs.size() != ours.size()) {
        std::printf("xfreerdp: could not be measured (%zu rounds)\n", theirs.size());
        return 0;
    }
    const double peer = report("xfreerdp /dynamic-resolution", theirs);
    std::printf("ratio control / xfreerdp: %.2f\n", control / peer);
    return 0;
}
