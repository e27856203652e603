#pragma once
// Private to the control: turning Qt input into RDP input events (GUI side), and sending them on
// a session's worker thread (FreeRDP's input calls are not made from the GUI thread).

#include "LockKeys.h"

#include <Qt>

#include <cstdint>

struct rdp_input;

struct InputEvent
{
    enum class Kind {
        Keyboard,
        Mouse,
        ExtendedMouse,
        Synchronize, // the server's lock keys set to flags
        Pause,       // the Pause key's press sequence
    };
    Kind kind = Kind::Mouse;
    std::uint16_t flags = 0; // PTR_FLAGS_*, PTR_XFLAGS_* or KBD_SYNC_*
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint32_t scancode = 0; // RDP scancode with FreeRDP's extended bit
    bool down = false;
};

// Pause has no scancode of its own in RDP: without Ctrl its press goes as the sequence
// Windows sends (E1-prefixed Ctrl, then Num Lock) and its release as nothing. With Ctrl it is
// Break, an ordinary extended key.
bool isPauseSequence(std::uint32_t scancode, Qt::KeyboardModifiers modifiers);
InputEvent pauseEvent();

InputEvent synchronizeEvent(const LockKeyStates& states);

// Builds a button event; returns false for buttons RDP cannot carry.
bool mouseButtonEvent(Qt::MouseButton button, bool down, std::uint16_t x, std::uint16_t y,
                      InputEvent& out);
// One wheel step of delta (eighths of a degree, 120 per notch, clamped); horizontal for the
// horizontal wheel.
InputEvent wheelEvent(int delta, bool horizontal, std::uint16_t x, std::uint16_t y);
InputEvent mouseMoveEvent(std::uint16_t x, std::uint16_t y);

// Session side only (InputSending.cpp, in the session module: they call into FreeRDP).
// The XKB keycode of a key (QKeyEvent::nativeScanCode on X11 and Wayland) as an RDP scancode,
// 0 when the key has none; needs FreeRDP's keyboard tables (prepareFreeRdpProcess).
std::uint32_t rdpScancodeFromNative(std::uint32_t nativeScanCode);
void sendInput(rdp_input* input, const InputEvent& event);
