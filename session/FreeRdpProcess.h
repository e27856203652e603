#pragma once
// What FreeRDP needs once per process before the first session.

#include <cstdint>

// Routes FreeRDP's log into our logging categories (FreeRdpLog.h), ignores SIGPIPE (a closed
// socket must not end the program) and fills FreeRDP's keyboard tables. Safe to call from any
// thread, any number of times; returns the keyboard layout id for the sessions' settings.
std::uint32_t prepareFreeRdpProcess();
