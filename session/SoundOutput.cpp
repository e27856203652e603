#include "SoundOutput.h"

#include "SessionLog.h"

#include <freerdp/addin.h>
#include <freerdp/client/channels.h>
#include <freerdp/client/rdpsnd.h>
#include <freerdp/codec/audio.h>

#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace {

// FreeRDP's rdpsnd tries its backends in this order too, but takes ALSA without opening it: a
// backend whose device then fails to open stops taking the server's sound, which piles up in
// the channel for the rest of the session.
constexpr const char* candidates[] = {"pulse", "alsa"};
// Drops what the server plays. FreeRDP loads the sound channel with device redirection, which
// its heartbeat and auto-detect switch on, and picks this one when no other is named.
constexpr const char* silent = "fake";

// A backend registers its device from inside its entry, on the thread that probes.
thread_local rdpsndDevicePlugin* registered = nullptr;

// Set while a probe that was given up on still runs: a backend that hung once would hang again,
// so later sessions do without sound until it is back.
std::atomic<bool> hungProbe{false};

struct Probe
{
    std::promise<std::optional<std::string>> done;
    // Whoever comes second, the probe finishing or the session giving up on it, sees true.
    std::atomic<bool> over{false};
};

void registerDevice(rdpsndPlugin*, rdpsndDevicePlugin* device)
{
    registered = device;
}

// What servers send first and every backend takes.
AUDIO_FORMAT probeFormat()
{
    AUDIO_FORMAT format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = 44100;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = 44100 * 4;
    return format;
}

bool tryBackend(const char* name)
{
    // The same entry FreeRDP's channel would load, from the backends built into the library.
    const auto entry =
        reinterpret_cast<PFREERDP_RDPSND_DEVICE_ENTRY>(freerdp_channels_load_static_addin_entry(
            "rdpsnd", name, nullptr, FREERDP_ADDIN_CHANNEL_STATIC | FREERDP_ADDIN_CHANNEL_ENTRYEX));
    if (!entry)
        return false;
    char channelName[] = "rdpsnd";
    char* argv[] = {channelName};
    ADDIN_ARGV args{};
    args.argc = 1;
    args.argv = argv;
    FREERDP_RDPSND_DEVICE_ENTRY_POINTS points{};
    // The backends keep this only to hand it back to the channel, which is not there.
    points.rdpsnd = nullptr;
    points.pRegisterRdpsndDevice = registerDevice;
    points.args = &args;
    registered = nullptr;
    // PulseAudio's backend connects to the server here and fails without one.
    if (entry(&points) != CHANNEL_RC_OK || !registered)
        return false;
    rdpsndDevicePlugin* device = std::exchange(registered, nullptr);
    const AUDIO_FORMAT format = probeFormat();
    const bool opened = device->Open && device->Open(device, &format, 0);
    if (opened && device->Close)
        device->Close(device);
    if (device->Free)
        device->Free(device);
    return opened;
}

std::optional<std::string> probeBackends()
{
    for (const char* name : candidates) {
        if (tryBackend(name))
            return name;
    }
    return std::nullopt;
}

} // namespace

std::string findSoundBackend(std::chrono::milliseconds limit, const std::atomic<bool>& cancelled)
{
    if (hungProbe) {
        qCDebug(lcSession) << "a sound backend still hangs: the server's sound is dropped";
        return silent;
    }
    // ALSA's open waits for a busy device, and a Pulse server across the network can take its
    // time: the probe runs on a thread of its own so that the connect is never held up by it.
    auto probe = std::make_shared<Probe>();
    std::future<std::optional<std::string>> answer = probe->done.get_future();
    std::thread([probe] {
        probe->done.set_value(probeBackends());
        if (probe->over.exchange(true))
            hungProbe = false;
    }).detach();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (cancelled || std::chrono::steady_clock::now() >= deadline) {
            if (!probe->over.exchange(true))
                hungProbe = !cancelled;
            qCDebug(lcSession)
                << "no sound backend answered in time: the server's sound is dropped";
            return silent;
        }
    }
    const std::optional<std::string> backend = answer.get();
    if (!backend) {
        qCDebug(lcSession) << "no sound output here: the server's sound is dropped";
        return silent;
    }
    qCDebug(lcSession) << "sound plays through" << backend->c_str();
    return *backend;
}
