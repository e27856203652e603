#pragma once

// With --show-typed, the desktop shows the Unicode text the client typed, so that a screenshot
// of the client shows what arrived: the server has no applications of its own to type into.
// Rendered with Qt (offscreen), in the system's CJK font.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testserver {

class TypedText
{
public:
    TypedText();
    ~TypedText();

    // A key-down of one UTF-16 code unit; surrogate pairs are joined. Returns true when the text
    // changed.
    bool press(std::uint16_t code);

    // The desktop, width x height 32-bit BGRX pixels in rows of width * 4 bytes: the colour,
    // with the text typed so far in its top left.
    std::vector<std::uint8_t> paint(std::uint32_t width, std::uint32_t height,
                                    std::uint32_t colour) const;

private:
    std::u16string m_text;
};

// Makes the Qt application the rendering needs (offscreen); once, before any TypedText paints.
void prepareTextRendering(int& argc, char** argv);

} // namespace testserver
