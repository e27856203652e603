#include "Yuv420ToBgrx.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace yuv {

namespace {

std::uint8_t clip(std::int32_t v)
{
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// The pixels a row has left over after the eight-pixel steps.
void convertTail(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                 std::uint8_t* out, std::uint32_t from, std::uint32_t width)
{
    for (std::uint32_t x = from; x < width; ++x) {
        const std::int32_t c = 256 * y[x];
        const std::int32_t d = u[x / 2] - 128;
        const std::int32_t e = v[x / 2] - 128;
        // Arithmetic shifts, as FreeRDP's: negative sums round down before the clamp.
        out[4 * x] = clip((c + 475 * d) >> 8);
        out[4 * x + 1] = clip((c - 48 * d - 120 * e) >> 8);
        out[4 * x + 2] = clip((c + 403 * e) >> 8);
    }
}

#define AVX2 __attribute__((target("avx2")))

// Two 16-bit factors in each lane, for _mm256_madd_epi16.
AVX2 __m256i factors(std::int16_t low, std::int16_t high)
{
    return _mm256_set1_epi32(static_cast<std::int32_t>(
        static_cast<std::uint16_t>(low) |
        static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16));
}

// One colour of eight pixels: 256 Y (already shifted) plus the chroma term, shifted back, clamped.
AVX2 __m256i channel(__m256i luma, __m256i chroma, __m256i factors)
{
    const __m256i sum = _mm256_add_epi32(luma, _mm256_madd_epi16(chroma, factors));
    return _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(sum, 8), _mm256_setzero_si256()),
                            _mm256_set1_epi32(255));
}

AVX2 void convertRow(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                     std::uint8_t* out, std::uint32_t width)
{
    const __m256i c128 = _mm256_set1_epi32(128);
    // U - 128 and V - 128 sit as the two 16-bit halves of each lane, so one multiply-add gives a
    // colour's whole chroma term.
    const __m256i toRed = factors(0, 403);
    const __m256i toGreen = factors(-48, -120);
    const __m256i toBlue = factors(475, 0);
    const __m256i fourth = _mm256_set1_epi32(static_cast<std::int32_t>(0xff000000u));

    std::uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        std::int64_t luma;
        std::int32_t chromaU, chromaV;
        std::memcpy(&luma, y + x, 8);
        std::memcpy(&chromaU, u + x / 2, 4);
        std::memcpy(&chromaV, v + x / 2, 4);
        const __m128i u4 = _mm_cvtsi32_si128(chromaU);
        const __m128i v4 = _mm_cvtsi32_si128(chromaV);
        // Each chroma sample serves two neighbouring pixels.
        const __m256i d = _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_unpacklo_epi8(u4, u4)), c128);
        const __m256i e = _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_unpacklo_epi8(v4, v4)), c128);
        const __m256i de = _mm256_blend_epi16(d, _mm256_slli_epi32(e, 16), 0xaa);
        const __m256i c = _mm256_slli_epi32(_mm256_cvtepu8_epi32(_mm_cvtsi64_si128(luma)), 8);

        __m256i* target = reinterpret_cast<__m256i*>(out + 4 * x);
        const __m256i kept = _mm256_and_si256(_mm256_loadu_si256(target), fourth);
        const __m256i pixels = _mm256_or_si256(
            _mm256_or_si256(channel(c, de, toBlue), _mm256_slli_epi32(channel(c, de, toGreen), 8)),
            _mm256_or_si256(_mm256_slli_epi32(channel(c, de, toRed), 16), kept));
        _mm256_storeu_si256(target, pixels);
    }
    convertTail(y, u, v, out, x, width);
}

} // namespace

bool haveAvx2()
{
    return __builtin_cpu_supports("avx2");
}

void yuv420ToBgrxAvx2(const std::uint8_t* const planes[3], const std::uint32_t strides[3],
                      std::uint8_t* destination, std::uint32_t destinationStride,
                      std::uint32_t width, std::uint32_t height)
{
    for (std::uint32_t row = 0; row < height; ++row) {
        convertRow(planes[0] + std::size_t(row) * strides[0],
                   planes[1] + std::size_t(row / 2) * strides[1],
                   planes[2] + std::size_t(row / 2) * strides[2],
                   destination + std::size_t(row) * destinationStride, width);
    }
}

} // namespace yuv
