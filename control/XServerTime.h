#pragma once
// Brings Qt's idea of the X server's time up to date before the clipboard is taken.
//
// Qt's X11 clipboard claims the selection with the time of the last X event the program has seen,
// and X ignores a claim older than the current owner's. The server's announcements come with no
// local event: after another program copied something (and nobody touched our windows since),
// our claim would be ignored and the server's clipboard never show here. A property change on a
// window of our own brings an event with the server's current time, which Qt takes in as it takes
// any event; then the claim is current.
//
// GUI thread only. On platforms other than X11 (offscreen) there is nothing to do.

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>
#include <functional>
#include <vector>

class QTimer;
struct xcb_connection_t;

class XServerTime : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    explicit XServerTime(QObject* parent);
    ~XServerTime() override;

    // Runs `then` once Qt has taken in an X event stamped after this call: from the event loop
    // (at the latest after a second, should the event never come), or at once where there is no
    // X11. Calls meanwhile wait for the same event.
    void refresh(std::function<void()> then);

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

private:
    void runWaiting();

    xcb_connection_t* m_connection = nullptr;
    std::uint32_t m_window = 0; // an input-only window that only this class changes
    std::uint32_t m_atom = 0;
    std::vector<std::function<void()>> m_waiting;
    QTimer* m_fallback;
};
