#include "FreeRdpProcess.h"

#include "FreeRdpLog.h"
#include "Yuv420ToBgrx.h"

#include <freerdp/codec/color.h>
#include <freerdp/locale/keyboard.h>
#include <freerdp/primitives.h>

#include <csignal>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::uint32_t initKeyboard()
{
    // FreeRDP asks `xprop -root` for the keyboard layout; where that finds no X server (or no
    // xprop) its complaint would land on the user's terminal. Once per process, before any
    // session thread runs.
    const int savedError = ::dup(2);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (savedError >= 0 && null >= 0)
        ::dup2(null, 2);
    const std::uint32_t layout = freerdp_keyboard_init(0);
    if (savedError >= 0 && null >= 0)
        ::dup2(savedError, 2);
    if (null >= 0)
        ::close(null);
    if (savedError >= 0)
        ::close(savedError);
    return layout;
}

// FreeRDP's own YUV 4:2:0 conversion, for the pixel formats ours does not write.
__YUV420ToRGB_8u_P3AC4R_t freeRdpYuv420 = nullptr;

pstatus_t yuv420ToRgb(const BYTE* const planes[3], const UINT32 strides[3], BYTE* destination,
                      UINT32 destinationStride, UINT32 format, const prim_size_t* roi)
{
    if (format != PIXEL_FORMAT_BGRX32 && format != PIXEL_FORMAT_BGRA32)
        return freeRdpYuv420(planes, strides, destination, destinationStride, format, roi);
    yuv::yuv420ToBgrxAvx2(planes, strides, destination, destinationStride, roi->width, roi->height);
    return PRIMITIVES_SUCCESS;
}

// Every H.264 picture goes through this conversion; see Yuv420ToBgrx.h. FreeRDP's table of
// primitives is process-wide, as is this module once loaded (it is never unloaded).
void useFasterYuv420()
{
    primitives_t* primitives = primitives_get();
    if (!primitives || !primitives->YUV420ToRGB_8u_P3AC4R || !yuv::haveAvx2())
        return;
    freeRdpYuv420 = primitives->YUV420ToRGB_8u_P3AC4R;
    primitives->YUV420ToRGB_8u_P3AC4R = yuv420ToRgb;
}

} // namespace

std::uint32_t prepareFreeRdpProcess()
{
    static std::once_flag once;
    static std::uint32_t layout = 0;
    std::call_once(once, [] {
        routeFreeRdpLog();
        std::signal(SIGPIPE, SIG_IGN);
        // Left to choose, FreeRDP times its plain and its SIMD colour conversions against each
        // other for 300 ms of CPU at the first connect; with no OpenCL in the build the SIMD ones
        // are the answer anyway.
        primitives_set_hints(PRIMITIVES_ONLY_CPU);
        useFasterYuv420();
        // The keyboard tables are process-wide in FreeRDP.
        layout = initKeyboard();
    });
    return layout;
}
