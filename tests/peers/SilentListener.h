#pragma once

// Loopback peers that are not RDP servers, for the connection failures a client must survive.

#include <atomic>
#include <string>
#include <thread>

// Listens on 127.0.0.1 at a free port, accepts every connection and never sends a byte: a
// client's connection succeeds and then waits for an answer that never comes. All connections
// are closed when the object goes.
class SilentListener
{
public:
    SilentListener(); // throws std::runtime_error
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::string host() const { return "127.0.0.1"; }
    int port() const { return m_port; }
    // Connections accepted so far.
    int acceptedCount() const { return m_accepted.load(); }

private:
    void run();

    int m_listenFd = -1;
    int m_wakeFds[2] = {-1, -1};
    int m_port = 0;
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
};

// A port on 127.0.0.1 that nothing listens on right now: connecting there is refused.
int freeClosedPort();
