#include "FreeRdpProcess.h"

#include <freerdp/locale/keyboard.h>
#include <winpr/wlog.h>

#include <csignal>
#include <mutex>

std::uint32_t prepareFreeRdpProcess()
{
    static std::once_flag once;
    static std::uint32_t layout = 0;
    std::call_once(once, [] {
        // Before any other FreeRDP call: the root logger's level is read as loggers are made.
        WLog_SetLogLevel(WLog_GetRoot(), WLOG_WARN);
        std::signal(SIGPIPE, SIG_IGN);
        // The keyboard tables are process-wide in FreeRDP.
        layout = freerdp_keyboard_init(0);
    });
    return layout;
}
