#pragma once
// The process's TCP sockets, found through /proc/self/fd rather than through FreeRDP: the
// connect watchdog (RdpSession::unblockConnect) runs beside a worker that may be freeing or
// replacing FreeRDP's transport, so it must not read FreeRDP's structures.

#include <cstdint>
#include <set>

#include <sys/types.h>

// The inodes of the sockets open in this process now.
std::set<ino_t> openSocketInodes();

// Shuts down (both ways) every TCP socket of this process that was not open before (its inode is
// not in before) and whose peer is on port. Each one is reached through a dup() of our own that
// is checked to be the same socket, so a descriptor closed and reused meanwhile is never hit.
// Returns how many were shut down.
int shutDownNewStreamSockets(const std::set<ino_t>& before, std::uint16_t port);
