#pragma once
// Where the remote computer's sound plays: here, through FreeRDP's rdpsnd channel and the first
// of its built-in backends that can play on this computer, PulseAudio (PipeWire's Pulse server
// answers for it) and then ALSA. Volume and mute are the desktop mixer's, as for any program.
// Without a backend that plays, FreeRDP's silent one takes the server's sound and drops it; the
// session goes on as ever, and that is no error.

#include <atomic>
#include <chrono>
#include <string>

// The name of the first backend ("pulse", "alsa") that opens and closes a stream of 44.1 kHz
// 16-bit stereo PCM here, else "fake", FreeRDP's silent one. Gives up after `limit` or once
// `cancelled` is set; a backend that has not come back by then finishes on a thread of its own.
std::string findSoundBackend(std::chrono::milliseconds limit, const std::atomic<bool>& cancelled);
