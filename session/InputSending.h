#pragma once
// Input events into FreeRDP, on the session's worker thread (FreeRDP's input calls are not made
// from the GUI thread).

#include "InputEvent.h"

#include <cstdint>

struct rdp_input;

// The XKB keycode of a key (QKeyEvent::nativeScanCode on X11 and Wayland) as an RDP scancode,
// 0 when the key has none; needs FreeRDP's keyboard tables (prepareFreeRdpProcess).
std::uint32_t rdpScancodeFromNative(std::uint32_t nativeScanCode);
void sendInput(rdp_input* input, const InputEvent& event);
