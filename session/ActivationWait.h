#pragma once
// FreeRDP 2 drives the part of the connection sequence after the security handshake (MCS, channel
// joins, licensing, capabilities, finalization), and a server's deactivate-reactivate, by polling:
// read what has arrived, then Sleep(100), up to TcpAckTimeout / 100 times. Every server answer
// that is not already there when it looks costs up to 100 ms, and the sequence has a dozen round
// trips: a busy machine or a few milliseconds of network delay add about a second to each
// connect.
//
// The module exports its own Sleep, which FreeRDP's calls bind to (a dlopen'ed object's own
// symbols come before those of the libraries it needs). On a thread that watches a connection,
// that Sleep ends as soon as the connection has something to read, and the poll reads it at
// once; anywhere else it is WinPR's Sleep. The loop's count of tries is unchanged, so a server
// that trickles data still meets FreeRDP's limit no later than before.

#include <cstdint>

struct rdp_context;

// While alive, Sleep on this thread waits for context's connection instead of the clock.
class ActivationWait
{
public:
    explicit ActivationWait(rdp_context* context);
    ~ActivationWait();
    ActivationWait(const ActivationWait&) = delete;
    ActivationWait& operator=(const ActivationWait&) = delete;

private:
    rdp_context* m_previous;
};

// Sleep's body: waits up to milliseconds, less when this thread watches a connection that has
// data to read.
void activationSleep(std::uint32_t milliseconds);
