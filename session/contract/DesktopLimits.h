#pragma once
// The desktop sizes RDP allows, in one place for both sides: what the control asks for at
// connect and over the display-control channel, and what it accepts from a server.

#include <QSize>

#include <algorithm>
#include <cstdint>

namespace DesktopLimits {
// What a client may ask for (MS-RDPBCGR client core data, MS-RDPEDISP monitor layout).
constexpr int minRequested = 200;
constexpr int maxSide = 8192;

// A widget size as a desktop size to ask for: each side within 200..8192.
inline QSize requestable(QSize size)
{
    return {std::clamp(size.width(), minRequested, maxSide),
            std::clamp(size.height(), minRequested, maxSide)};
}

// A size the server chose: each side 1..8192, or it is refused before anything is allocated
// (32766 x 32766 would be 4 GB of pixels).
inline bool acceptable(std::uint32_t width, std::uint32_t height)
{
    return width >= 1 && width <= maxSide && height >= 1 && height <= maxSide;
}
} // namespace DesktopLimits
