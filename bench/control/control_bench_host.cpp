// The benchmark's host: our control alone in a 1024x768 window (BENCH_SIZE=WxH another size;
// BENCH_FULLSCREEN=1 full screen), connected to the server named by the environment
// (RDP_SERVER, RDP_PORT, RDP_USER, RDP_PASS). Accepts the server's
// certificate for this run only, prints "first-frame-ms N" (Connect() to the first desktop
// frame) and quits BENCH_SECONDS (default 20) after that frame. bench/control/run.sh runs it.

#include "RunPrompts.h"
#include "TMsRdpClient.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

// Calls seen() before each paint of the watched widget.
class PaintWatch : public QObject
{
public:
    PaintWatch(QObject* parent, std::function<void()> seen)
        : QObject(parent), m_seen(std::move(seen))
    {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            m_seen();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_seen;
};

QString environment(const char* name, const char* fallback = "")
{
    const char* value = std::getenv(name);
    return QString::fromUtf8(value && *value ? value : fallback);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int seconds = environment("BENCH_SECONDS", "20").toInt();

    TMsRdpClientNotSafeForScripting rdp(nullptr, std::make_shared<RunPrompts>());
    // BENCH_SIZE=WxH: a window smaller than the server's desktop, which is then scaled.
    const QStringList size = environment("BENCH_SIZE", "1024x768").split(QLatin1Char('x'));
    rdp.setFixedSize(size.value(0).toInt(), size.value(1).toInt());
    rdp.setServer(environment("RDP_SERVER", "127.0.0.1"));
    rdp.setUserName(environment("RDP_USER"));
    rdp.AdvancedSettings2().setRDPPort(environment("RDP_PORT", "3389").toInt());
    rdp.AdvancedSettings2().setClearTextPassword(environment("RDP_PASS"));
    rdp.show();
    if (environment("BENCH_FULLSCREEN") == QLatin1String("1"))
        rdp.setFullScreen(true);

    QObject::connect(&rdp, &IMsRdpClient::OnDisconnected, &app, [&app](int reason) {
        std::fprintf(stderr, "control-bench-host: disconnected, reason %d\n", reason);
        app.exit(1);
    });

    // The first frame is looked for when the control paints, not by polling: a timer firing every
    // few milliseconds until then would add its own CPU time to the control's.
    QElapsedTimer sinceConnect;
    bool framed = false;
    auto* watch = new PaintWatch(&rdp, [&] {
        if (framed || rdp.desktopImage().isNull())
            return;
        framed = true;
        std::printf("first-frame-ms %lld\n", static_cast<long long>(sinceConnect.elapsed()));
        std::fflush(stdout);
        QTimer::singleShot(seconds * 1000, &app, [&app] { app.exit(0); });
    });
    rdp.installEventFilter(watch);
    QTimer::singleShot(30000, &app, [&] {
        if (framed)
            return;
        std::fprintf(stderr, "control-bench-host: no frame within 30 s\n");
        app.exit(2);
    });

    QTimer::singleShot(0, &app, [&] {
        sinceConnect.start();
        rdp.Connect();
    });
    return app.exec();
}
