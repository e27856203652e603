#include "LockKeys.h"

#include <QGuiApplication>

// After Qt: Xlib's macros (None, Bool, KeyPress...) would clash with Qt's names.
#include <X11/XKBlib.h>

namespace {

// By the indicator's name, not its index: the order of indicators is the keymap's choice.
bool indicatorOn(Display* display, const char* name)
{
    const Atom atom = XInternAtom(display, name, True);
    if (atom == 0)
        return false;
    Bool on = False;
    if (!XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr))
        return false;
    return on;
}

} // namespace

std::optional<LockKeyStates> localLockKeyStates()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display)
        return std::nullopt;
    LockKeyStates states;
    states.capsLock = indicatorOn(display, "Caps Lock");
    states.numLock = indicatorOn(display, "Num Lock");
    states.scrollLock = indicatorOn(display, "Scroll Lock");
    return states;
}
