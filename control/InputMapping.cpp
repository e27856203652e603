#include "InputMapping.h"

// FreeRDP's headers for the protocol's constants only: nothing here may call into its libraries,
// which the widget does not link (see SessionModule.h).
#include <freerdp/input.h>
#include <freerdp/scancode.h>

#include <algorithm>

bool isPauseSequence(std::uint32_t scancode, Qt::KeyboardModifiers modifiers)
{
    return scancode == RDP_SCANCODE_PAUSE && !(modifiers & Qt::ControlModifier);
}

InputEvent pauseEvent()
{
    InputEvent event;
    event.kind = InputEvent::Kind::Pause;
    event.down = true;
    return event;
}

InputEvent synchronizeEvent(const LockKeyStates& states)
{
    InputEvent event;
    event.kind = InputEvent::Kind::Synchronize;
    event.flags = static_cast<std::uint16_t>((states.capsLock ? KBD_SYNC_CAPS_LOCK : 0) |
                                             (states.numLock ? KBD_SYNC_NUM_LOCK : 0) |
                                             (states.scrollLock ? KBD_SYNC_SCROLL_LOCK : 0));
    return event;
}

bool mouseButtonEvent(Qt::MouseButton button, bool down, std::uint16_t x, std::uint16_t y,
                      InputEvent& out)
{
    out = InputEvent{};
    out.x = x;
    out.y = y;
    out.kind = InputEvent::Kind::Mouse;
    switch (button) {
    case Qt::LeftButton:
        out.flags = PTR_FLAGS_BUTTON1;
        break;
    case Qt::RightButton:
        out.flags = PTR_FLAGS_BUTTON2;
        break;
    case Qt::MiddleButton:
        out.flags = PTR_FLAGS_BUTTON3;
        break;
    case Qt::BackButton:
        out.kind = InputEvent::Kind::ExtendedMouse;
        out.flags = PTR_XFLAGS_BUTTON1;
        break;
    case Qt::ForwardButton:
        out.kind = InputEvent::Kind::ExtendedMouse;
        out.flags = PTR_XFLAGS_BUTTON2;
        break;
    default:
        return false;
    }
    if (down)
        out.flags |= out.kind == InputEvent::Kind::Mouse ? PTR_FLAGS_DOWN : PTR_XFLAGS_DOWN;
    return true;
}

InputEvent wheelEvent(int delta, bool horizontal, std::uint16_t x, std::uint16_t y)
{
    // The rotation travels as a 9-bit two's complement value whose sign bit is
    // PTR_FLAGS_WHEEL_NEGATIVE.
    const int clamped = std::clamp(delta, -255, 255);
    InputEvent event;
    event.kind = InputEvent::Kind::Mouse;
    event.x = x;
    event.y = y;
    event.flags = static_cast<std::uint16_t>((horizontal ? PTR_FLAGS_HWHEEL : PTR_FLAGS_WHEEL) |
                                             (clamped & 0x1FF));
    return event;
}

InputEvent mouseMoveEvent(std::uint16_t x, std::uint16_t y)
{
    InputEvent event;
    event.kind = InputEvent::Kind::Mouse;
    event.flags = PTR_FLAGS_MOVE;
    event.x = x;
    event.y = y;
    return event;
}
