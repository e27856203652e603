#pragma once
// H.264 pictures come out of the decoder as planar YUV 4:2:0 and become BGRX pixels before they
// can be shown. At 1920x1080 and 30 frames a second FreeRDP's SSSE3 conversion cost more CPU than
// the decoder itself; this one does the same arithmetic, bit for bit, eight pixels a step with
// AVX2.

#include <cstdint>

namespace yuv {

// Whether this processor runs the AVX2 conversion.
bool haveAvx2();

// planes: Y, U, V; U and V have half the width and height (pixel x of row y takes chroma
// x / 2 of row y / 2). Writes blue, green and red of each destination pixel and leaves its
// fourth byte alone, as FreeRDP does:
//   R = clamp((256 Y + 403 (V - 128)) >> 8), G = clamp((256 Y - 48 (U - 128) - 120 (V - 128)) >> 8),
//   B = clamp((256 Y + 475 (U - 128)) >> 8).
// Only where haveAvx2().
void yuv420ToBgrxAvx2(const std::uint8_t* const planes[3], const std::uint32_t strides[3],
                      std::uint8_t* destination, std::uint32_t destinationStride,
                      std::uint32_t width, std::uint32_t height);

} // namespace yuv
