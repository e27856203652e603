#pragma once
// One input event on its way from the widget (GUI thread) to a session's worker, which hands it
// to FreeRDP. Plain data: the protocol's own flag values (MS-RDPBCGR 2.2.8.1.1.3), so that the
// widget needs no FreeRDP header to fill it in; the session side checks them against FreeRDP's.
//
// Keys go as scancodes, so that the server's own keyboard layout and shortcuts apply; only text
// that a local input method composed goes as Unicode, one UTF-16 code unit per event.

#include <cstdint>

namespace RdpInput {
// Pointer flags of a mouse event.
constexpr std::uint16_t Move = 0x0800;
constexpr std::uint16_t Down = 0x8000;
constexpr std::uint16_t Button1 = 0x1000; // left
constexpr std::uint16_t Button2 = 0x2000; // right
constexpr std::uint16_t Button3 = 0x4000; // middle
constexpr std::uint16_t Wheel = 0x0200;
constexpr std::uint16_t HorizontalWheel = 0x0400;
// Extended mouse event.
constexpr std::uint16_t ExtendedDown = 0x8000;
constexpr std::uint16_t ExtendedButton1 = 0x0001; // back
constexpr std::uint16_t ExtendedButton2 = 0x0002; // forward
// Synchronize event: the lock keys that are on.
constexpr std::uint16_t SyncScrollLock = 0x0001;
constexpr std::uint16_t SyncNumLock = 0x0002;
constexpr std::uint16_t SyncCapsLock = 0x0004;
// Scancodes carry FreeRDP's extended bit above the 8-bit code.
constexpr std::uint32_t ExtendedScancode = 0x0100;
constexpr std::uint32_t PauseScancode = 0x46 | ExtendedScancode;
} // namespace RdpInput

struct InputEvent
{
    enum class Kind {
        Keyboard,
        Mouse,
        ExtendedMouse,
        Synchronize, // the server's lock keys set to flags
        Pause,       // the Pause key's press sequence
        Unicode,     // one UTF-16 code unit of text, pressed (down) or released
    };
    Kind kind = Kind::Mouse;
    std::uint16_t flags = 0; // RdpInput pointer, extended or sync flags
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint32_t scancode = 0; // RDP scancode with the extended bit
    std::uint16_t unicode = 0;  // UTF-16 code unit (Kind::Unicode); a surrogate pair is two events
    bool down = false;
};
