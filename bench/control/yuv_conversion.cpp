// How long one picture's YUV 4:2:0 to BGRX conversion takes: ours (AVX2) against FreeRDP's own
// (the SIMD one it would choose on this processor), at the sizes a desktop comes in, whole and in
// the 64x64 rectangles a server that sends small changes hands over.
//
//   control-yuv-bench [ROUNDS]   (default 200 pictures per size and converter)

#include "Yuv420ToBgrx.h"

#include <freerdp/codec/color.h>
#include <freerdp/primitives.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using Convert = std::function<void(const BYTE* const planes[3], const UINT32 strides[3], BYTE* out,
                                   UINT32 outStride, UINT32 width, UINT32 height)>;

// Milliseconds per picture of width x height, converted in tiles of tile x tile (0: whole).
double millisecondsPerPicture(const Convert& convert, std::uint32_t width, std::uint32_t height,
                              std::uint32_t tile, int rounds)
{
    // Strides as a decoder's: rounded up to 32.
    const std::uint32_t lumaStride = (width + 31) / 32 * 32;
    const std::uint32_t chromaStride = (width / 2 + 31) / 32 * 32;
    std::vector<BYTE> y(std::size_t(lumaStride) * height), u(std::size_t(chromaStride) * height),
        v(u.size()), out(std::size_t(width) * height * 4);
    std::uint32_t seed = 1;
    for (auto* plane : {&y, &u, &v}) {
        for (BYTE& b : *plane)
            b = static_cast<BYTE>((seed = seed * 1103515245 + 12345) >> 16);
    }
    const UINT32 strides[3] = {lumaStride, chromaStride, chromaStride};
    const std::uint32_t step = tile ? tile : std::max(width, height);
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < rounds; ++round) {
        for (std::uint32_t top = 0; top < height; top += step) {
            for (std::uint32_t left = 0; left < width; left += step) {
                const BYTE* planes[3] = {y.data() + top * lumaStride + left,
                                         u.data() + top / 2 * chromaStride + left / 2,
                                         v.data() + top / 2 * chromaStride + left / 2};
                convert(planes, strides, out.data() + (std::size_t(top) * width + left) * 4,
                        width * 4, std::min(step, width - left), std::min(step, height - top));
            }
        }
    }
    const std::chrono::duration<double, std::milli> spent =
        std::chrono::steady_clock::now() - start;
    return spent.count() / rounds;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    if (!yuv::haveAvx2()) {
        std::printf("this processor has no AVX2: FreeRDP's conversion is the one in use\n");
        return 0;
    }
    primitives_set_hints(PRIMITIVES_ONLY_CPU);
    primitives_t* freeRdp = primitives_get();
    const Convert theirs = [freeRdp](const BYTE* const planes[3], const UINT32 strides[3],
                                     BYTE* out, UINT32 outStride, UINT32 width, UINT32 height) {
        const prim_size_t roi{width, height};
        freeRdp->YUV420ToRGB_8u_P3AC4R(planes, strides, out, outStride, PIXEL_FORMAT_BGRX32, &roi);
    };
    const Convert ours = [](const BYTE* const planes[3], const UINT32 strides[3], BYTE* out,
                            UINT32 outStride, UINT32 width, UINT32 height) {
        yuv::yuv420ToBgrxAvx2(planes, strides, out, outStride, width, height);
    };

    std::printf("YUV 4:2:0 -> BGRX, ms per picture (%d pictures each)\n", rounds);
    std::printf("  %-24s %10s %10s %8s\n", "", "ours", "FreeRDP", "ratio");
    struct Size
    {
        std::uint32_t width, height, tile;
        const char* label;
    };
    for (const Size& s :
         {Size{1024, 768, 0, "1024x768 whole"}, Size{1920, 1080, 0, "1920x1080 whole"},
          Size{1920, 1080, 64, "1920x1080 in 64x64"}, Size{3840, 2160, 0, "3840x2160 whole"}}) {
        const double a = millisecondsPerPicture(ours, s.width, s.height, s.tile, rounds);
        const double b = millisecondsPerPicture(theirs, s.width, s.height, s.tile, rounds);
        std::printf("  %-24s %10.2f %10.2f %8.2f\n", s.label, a, b, a / b);
    }
    return 0;
}
