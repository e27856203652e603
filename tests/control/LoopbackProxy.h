#pragma once
// A TCP proxy on 127.0.0.1 in front of a local server, for the one thing a server cannot do to
// its own connection in a test: lose it the way a network does. cut() resets every connection
// through the proxy at once; refuse() makes new connections fail as if the host were gone.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class LoopbackProxy
{
public:
    // Throws std::runtime_error when it cannot listen.
    explicit LoopbackProxy(int targetPort);
    ~LoopbackProxy();
    LoopbackProxy(const LoopbackProxy&) = delete;
    LoopbackProxy& operator=(const LoopbackProxy&) = delete;

    int port() const { return m_port; }
    // Resets (RST) both sides of every open connection; returns once done.
    void cut();
    // true: connections to port() are refused from now on; false: accepted again.
    void refuse(bool refusing);
    int connectionsAccepted() const { return m_accepted.load(); }

private:
    struct Pair
    {
        int client;
        int server;
    };
    enum class Command { None, Cut, Refuse, Accept, Stop };

    void run();
    void perform(Command command);
    bool listen();
    void closePair(const Pair& pair, bool reset);

    const int m_targetPort;
    int m_port = 0;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    std::vector<Pair> m_pairs;
    std::atomic<int> m_accepted{0};

    std::mutex m_mutex;
    std::condition_variable m_done;
    Command m_command = Command::None;
    std::thread m_thread;
};
