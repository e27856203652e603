/* Records the keyboard and mouse input that reaches an X display, for tests that check what a
 * remote desktop client sends: an input-only window covers the screen (so what the display
 * shows stays visible), takes the keyboard focus, and writes one line per event to OUTPUT:
 *   key <keycode> <keysym-name> / button <n> <x> <y>
 *   with -r also keyup <keycode> <keysym-name> / buttonup <n> <x> <y>, with -m motion <x> <y>
 * OUTPUT is created only once the window is mapped and focused: its existence means "ready". */

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <string.h>

static const char* keyName(XKeyEvent* event)
{
    KeySym sym = XLookupKeysym(event, 0);
    const char* name = sym != NoSymbol ? XKeysymToString(sym) : NULL;
    return name ? name : "NoSymbol";
}

int main(int argc, char** argv)
{
    int releases = 0;
    int motion = 0;
    const char* output = NULL;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-r") == 0) {
            releases = 1;
        } else if (strcmp(argv[i], "-m") == 0) {
            motion = 1;
        } else {
            output = argv[i];
        }
    }
    if (!output) {
        fprintf(stderr, "usage: x-input-recorder [-r] [-m] OUTPUT\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "x-input-recorder: cannot open display\n");
        return 1;
    }
    const int screen = DefaultScreen(dpy);
    XSetWindowAttributes attributes;
    memset(&attributes, 0, sizeof attributes);
    attributes.override_redirect = True;
    attributes.event_mask = KeyPressMask | ButtonPressMask | StructureNotifyMask;
    if (releases) {
        attributes.event_mask |= KeyReleaseMask | ButtonReleaseMask;
    }
    if (motion) {
        attributes.event_mask |= PointerMotionMask;
    }
    Window window = XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, DisplayWidth(dpy, screen),
                                  DisplayHeight(dpy, screen), 0, 0, InputOnly, CopyFromParent,
                                  CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(dpy, window);
    XEvent event;
    do {
        XNextEvent(dpy, &event);
    } while (event.type != MapNotify);
    XSetInputFocus(dpy, window, RevertToPointerRoot, CurrentTime);
    XSync(dpy, False);

    FILE* out = fopen(output, "w");
    if (!out) {
        perror(output);
        return 1;
    }
    for (;;) {
        XNextEvent(dpy, &event);
        switch (event.type) {
        case KeyPress:
        case KeyRelease:
            fprintf(out, "%s %u %s\n", event.type == KeyPress ? "key" : "keyup", event.xkey.keycode,
                    keyName(&event.xkey));
            break;
        case ButtonPress:
        case ButtonRelease:
            fprintf(out, "%s %u %d %d\n", event.type == ButtonPress ? "button" : "buttonup",
                    event.xbutton.button, event.xbutton.x, event.xbutton.y);
            break;
        case MotionNotify:
            fprintf(out, "motion %d %d\n", event.xmotion.x, event.xmotion.y);
            break;
        default:
            continue;
        }
        fflush(out);
    }
}
