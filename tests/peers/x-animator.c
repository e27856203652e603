/* Keeps an X display busy like a video would, for benchmarks of remote desktop clients: a window
 * over the whole screen where 16 coloured blocks move and the background colour drifts, redrawn
 * FPS times a second (default 30) until killed.
 *   x-animator [-f FPS] */

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Block size in pixels. The start positions in main take remainders by the screen size less these,
   so the screen has to be wider than 160 and higher than 120. */
enum { BlockCount = 16, BlockWidth = 160, BlockHeight = 120 };

static unsigned long rgb(unsigned r, unsigned g, unsigned b)
{
    /* Xvfb's 24-bit screens are TrueColor 0xRRGGBB. */
    return ((r & 0xffu) << 16) | ((g & 0xffu) << 8) | (b & 0xffu);
}

/* Moves t on by ns and carries whole seconds, so that tv_nsec stays below 1000000000 as
   clock_nanosleep demands. At 30 FPS, 990000000 + 33333333 becomes one second more and 23333333
   ns. */
static void addNanoseconds(struct timespec* t, long ns)
{
    t->tv_nsec += ns;
    while (t->tv_nsec >= 1000000000L) {
        t->tv_nsec -= 1000000000L;
        ++t->tv_sec;
    }
}

int main(int argc, char** argv)
{
    int fps = 30;
    /* Stops one short of the end, so that argv[++i] has a value to read; a lone -f at the end is
       passed over and the default stays. */
    for (int i = 1; i + 1 < argc; ++i) {
        if (strcmp(argv[i], "-f") == 0) {
            fps = atoi(argv[++i]);
        }
    }
    /* atoi gives 0 for text that is no number, so such a value ends here too, before the division
       by fps. */
    if (fps <= 0 || fps > 240) {
        fprintf(stderr, "usage: x-animator [-f FPS]\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "x-animator: cannot open display\n");
        return 1;
    }
    const int screen = DefaultScreen(dpy);
    const int width = DisplayWidth(dpy, screen);
    const int height = DisplayHeight(dpy, screen);
    XSetWindowAttributes attributes;
    memset(&attributes, 0, sizeof attributes);
    /* A window manager leaves an override-redirect window alone, so it gets no frame and keeps its
       place over the whole screen. */
    attributes.override_redirect = True;
    attributes.background_pixel = 0;
    Window window =
        XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, width, height, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(dpy, window);
    /* Drawing goes to an off-screen copy first so each frame reaches the screen whole. */
    Pixmap frame = XCreatePixmap(dpy, window, width, height, DefaultDepth(dpy, screen));
    GC gc = XCreateGC(dpy, window, 0, NULL);

    int x[BlockCount], y[BlockCount], dx[BlockCount], dy[BlockCount];
    /* A fixed seed gives the same blocks and paths on each run with the same C library, which
       keeps benchmark runs comparable. */
    srand(1);
    for (int i = 0; i < BlockCount; ++i) {
        x[i] = rand() % (width - BlockWidth);
        y[i] = rand() % (height - BlockHeight);
        dx[i] = 3 + rand() % 9;
        dy[i] = 2 + rand() % 7;
    }
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (unsigned tick = 0;; ++tick) {
        /* The sums grow past 255 and the subtraction wraps below zero; rgb() keeps the low eight
           bits. Red thus climbs from 0 to 255 in 512 frames and starts again. */
        XSetForeground(dpy, gc, rgb(tick / 2, 40, 255 - tick / 3));
        XFillRectangle(dpy, frame, gc, 0, 0, width, height);
        for (int i = 0; i < BlockCount; ++i) {
            x[i] += dx[i];
            y[i] += dy[i];
            /* Past an edge the speed turns round and twice the new step is added, which puts the
               block one step back from where it was. On a 1920 wide screen the limit is 1760: from
               1755 with step 10 it reaches 1765, the step becomes -10 and x ends at 1745. */
            if (x[i] < 0 || x[i] > width - BlockWidth) {
                dx[i] = -dx[i];
                x[i] += 2 * dx[i];
            }
            if (y[i] < 0 || y[i] > height - BlockHeight) {
                dy[i] = -dy[i];
                y[i] += 2 * dy[i];
            }
            XSetForeground(dpy, gc, rgb(i * 16 + tick, 255 - i * 12, i * 40 + tick * 3));
            XFillRectangle(dpy, frame, gc, x[i], y[i], BlockWidth, BlockHeight);
            XSetForeground(dpy, gc, rgb(255, 255, 255));
            /* Angles are in 64ths of a degree, so 360 * 64 is a full circle. With 80 across, it
               sits in the middle of the 160 by 120 block. */
            XFillArc(dpy, frame, gc, x[i] + 40, y[i] + 20, 80, 80, 0, 360 * 64);
        }
        XCopyArea(dpy, frame, window, gc, 0, 0, width, height, 0, 0);
        /* Waits until the server has worked through the frame; otherwise requests could pile up
           faster than they are drawn. */
        XSync(dpy, False);
        /* The deadline moves by a fixed step from the last deadline, not from now, so drawing time
           does not add up to a slower rate. After a late frame the next deadline may have passed
           already, and the sleep returns at once. */
        addNanoseconds(&next, 1000000000L / fps);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
    }
}
