#include "ActivationWait.h"

#include <freerdp/freerdp.h>

#include <array>
#include <cerrno>
#include <ctime>

#include <dlfcn.h>
#include <poll.h>

namespace {

thread_local rdpContext* t_watched = nullptr;

void clockSleep(std::uint32_t milliseconds)
{
    using WinPrSleep = void (*)(DWORD);
    // WinPR's own, found after ours in the lookup order.
    static const auto next = reinterpret_cast<WinPrSleep>(dlsym(RTLD_NEXT, "Sleep"));
    if (next) {
        next(milliseconds);
        return;
    }
    timespec left{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

} // namespace

ActivationWait::ActivationWait(rdpContext* context) : m_previous(t_watched)
{
    t_watched = context;
}

ActivationWait::~ActivationWait()
{
    t_watched = m_previous;
}

void activationSleep(std::uint32_t milliseconds)
{
    rdpContext* context = t_watched;
    if (!context || !context->instance || milliseconds == 0) {
        clockSleep(milliseconds);
        return;
    }
    // The transport's descriptors only: its socket and its "read again" event, both of which the
    // poll that follows consumes. A channel's event, which that poll leaves alone, would end
    // every wait at once and use the loop's tries up in no time.
    std::array<void*, 70> descriptors{};
    int count = 0;
    if (!freerdp_get_fds(context->instance, descriptors.data(), &count, nullptr, nullptr) ||
        count <= 0 || count > static_cast<int>(descriptors.size())) {
        clockSleep(milliseconds);
        return;
    }
    std::array<pollfd, 70> polled{};
    nfds_t watched = 0;
    for (int i = 0; i < count; ++i) {
        const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(descriptors[i]));
        if (fd >= 0)
            polled[watched++] = pollfd{fd, POLLIN, 0};
    }
    if (watched == 0) {
        clockSleep(milliseconds);
        return;
    }
    // A signal ends the wait early, as it ends WinPR's usleep.
    ::poll(polled.data(), watched, static_cast<int>(milliseconds));
}
