#pragma once
// Qt input as RDP input events (GUI thread). The session's worker sends them (session/).

#include "InputEvent.h"
#include "LockKeys.h"

#include <Qt>

#include <cstdint>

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
