// Our AVX2 YUV 4:2:0 conversion against FreeRDP's own ones on the same planes: every byte the
// same, the destination's fourth bytes untouched, whatever the width, the strides and the values
// (the AddressSanitizer build runs these too: no read past a row's chroma).

#include "Yuv420ToBgrx.h"
#include "FreeRdpProcess.h"

#include <freerdp/codec/color.h>
#include <freerdp/primitives.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

// Planes sized exactly for the picture plus the stride's padding, each its own allocation, so
// that AddressSanitizer sees a read past the last row.
struct Planes
{
    Planes(std::uint32_t width, std::uint32_t height, std::uint32_t padding)
        : width(width), height(height)
    {
        strides[0] = width + padding;
        strides[1] = strides[2] = (width + 1) / 2 + padding;
        y.resize(std::size_t(strides[0]) * height);
        u.resize(std::size_t(strides[1]) * ((height + 1) / 2));
        v.resize(u.size());
    }
    const BYTE* const* pointers()
    {
        data[0] = y.data();
        data[1] = u.data();
        data[2] = v.data();
        return data;
    }
    std::uint32_t width, height;
    std::uint32_t strides[3];
    std::vector<BYTE> y, u, v;
    const BYTE* data[3] = {};
};

// FreeRDP's plain conversion rounds an odd width up and needs strides with room for that; the
// decoder's planes always have it (their strides are multiples of 16), so odd widths here get
// padding too.
struct Case
{
    std::string name;
    std::uint32_t width, height, padding;
    // Fills the three planes.
    void (*fill)(Planes&, std::mt19937&);
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

void randomValues(Planes& p, std::mt19937& random)
{
    for (auto* plane : {&p.y, &p.u, &p.v}) {
        for (BYTE& b : *plane)
            b = static_cast<BYTE>(random());
    }
}

// Only the extremes: every sum that must clamp at 0 or 255, and the negative ones whose shift
// rounds down.
void extremes(Planes& p, std::mt19937& random)
{
    const BYTE values[] = {0, 1, 127, 128, 129, 254, 255};
    for (auto* plane : {&p.y, &p.u, &p.v}) {
        for (BYTE& b : *plane)
            b = values[random() % std::size(values)];
    }
}

std::vector<BYTE> destination(const Planes& p, std::uint32_t padding, std::mt19937& random)
{
    std::vector<BYTE> out((std::size_t(p.width) * 4 + padding) * p.height);
    for (BYTE& b : out)
        b = static_cast<BYTE>(random());
    return out;
}

class Yuv420ToBgrx : public testing::TestWithParam<Case>
{
protected:
    void SetUp() override
    {
        if (!yuv::haveAvx2())
            GTEST_SKIP() << "this processor has no AVX2; FreeRDP's conversion stays in use";
    }
};

TEST_P(Yuv420ToBgrx, GivesFreeRdpsBytesAndKeepsTheFourth)
{
    const Case& c = GetParam();
    std::mt19937 random(c.width * 7919 + c.height);
    Planes planes(c.width, c.height, c.padding);
    c.fill(planes, random);
    const std::uint32_t dstPadding = c.padding * 4;
    const std::uint32_t dstStride = c.width * 4 + dstPadding;
    const std::vector<BYTE> before = destination(planes, dstPadding, random);
    const prim_size_t roi{c.width, c.height};

    std::vector<BYTE> plain = before;
    ASSERT_EQ(primitives_get_generic()->YUV420ToRGB_8u_P3AC4R(planes.pointers(), planes.strides,
                                                              plain.data(), dstStride,
                                                              PIXEL_FORMAT_BGRX32, &roi),
              PRIMITIVES_SUCCESS);
    std::vector<BYTE> ours = before;
    yuv::yuv420ToBgrxAvx2(planes.pointers(), planes.strides, ours.data(), dstStride, c.width,
                          c.height);
    for (std::size_t i = 0; i < ours.size(); ++i) {
        ASSERT_EQ(int(ours[i]), int(plain[i]))
            << "byte " << i << " (row " << i / dstStride << ", column " << i % dstStride / 4
            << ", byte " << i % 4 << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, Yuv420ToBgrx,
                         testing::Values(Case{"OnePixel", 1, 1, 1, randomValues},
                                         Case{"SevenWide", 7, 3, 1, randomValues},
                                         Case{"OneStep", 8, 2, 0, randomValues},
                                         Case{"OneStepAndOne", 9, 5, 3, randomValues},
                                         Case{"OddWidthPadded", 33, 17, 13, randomValues},
                                         Case{"Extremes", 64, 64, 0, extremes},
                                         Case{"ExtremesOdd", 61, 9, 2, extremes},
                                         Case{"FullHd", 1920, 1080, 0, randomValues}),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Once the process is prepared, FreeRDP's table hands BGRX pictures to ours and other formats
// still to its own conversion.
TEST(Yuv420Primitive, BgrxGoesToOursOtherFormatsStayFreeRdps)
{
    if (!yuv::haveAvx2())
        GTEST_SKIP() << "this processor has no AVX2; FreeRDP's conversion stays in use";
    prepareFreeRdpProcess();
    std::mt19937 random(5);
    Planes planes(21, 6, 1);
    randomValues(planes, random);
    const prim_size_t roi{planes.width, planes.height};
    const std::uint32_t stride = (planes.width + 1) * 4;
    for (const UINT32 format : {PIXEL_FORMAT_BGRX32, PIXEL_FORMAT_BGRA32, PIXEL_FORMAT_RGBX32}) {
        std::vector<BYTE> expected(std::size_t(stride) * planes.height, 0x5a);
        std::vector<BYTE> actual = expected;
        ASSERT_EQ(primitives_get_generic()->YUV420ToRGB_8u_P3AC4R(
                      planes.pointers(), planes.strides, expected.data(), stride, format, &roi),
                  PRIMITIVES_SUCCESS);
        ASSERT_EQ(primitives_get()->YUV420ToRGB_8u_P3AC4R(planes.pointers(), planes.strides,
                                                          actual.data(), stride, format, &roi),
                  PRIMITIVES_SUCCESS);
        EXPECT_EQ(actual, expected) << FreeRDPGetColorFormatName(format);
    }
}

} // namespace
