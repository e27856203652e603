#pragma once
// Private to the control: what FreeRDP needs once per process before the first session.

#include <cstdint>

// Sets FreeRDP's log to warnings, ignores SIGPIPE (a closed socket must not end the program)
// and fills FreeRDP's keyboard tables. Safe to call from any thread, any number of times;
// returns the keyboard layout id for the sessions' settings.
std::uint32_t prepareFreeRdpProcess();
