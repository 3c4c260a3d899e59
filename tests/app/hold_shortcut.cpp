// Another program that holds Alt+N: grabs it on the root window, prints "holding" and waits
// until it is stopped. Used by the end-to-end tests.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdio>

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "hold_shortcut: no display\n");
        return 1;
    }
    XGrabKey(display, XKeysymToKeycode(display, XK_n), Mod1Mask, DefaultRootWindow(display), False, GrabModeAsync,
             GrabModeAsync);
    XSync(display, False);
    std::printf("holding\n");
    std::fflush(stdout);
    for (;;) pause();
}
