#include "FreeRdpProcess.h"

#include "FreeRdpLog.h"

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
        // The keyboard tables are process-wide in FreeRDP.
        layout = initKeyboard();
    });
    return layout;
}
