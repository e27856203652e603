#pragma once
// Private to the control: the local keyboard's lock keys, which the server is told on focus-in
// so that its Caps/Num/Scroll Lock agree with the keyboard the user types on.

#include <optional>

struct LockKeyStates
{
    bool capsLock = false;
    bool numLock = false;
    bool scrollLock = false;
};

// The lock keys of the keyboard the application's windows get their input from; nullopt where
// the platform does not tell (offscreen, anything but X11), and then nothing is sent.
std::optional<LockKeyStates> localLockKeyStates();
