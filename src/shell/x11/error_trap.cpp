#include "shell/x11/error_trap.hpp"

#include <mutex>

namespace kavri::shell::x11 {
namespace {

// Xlib reports errors through one process-wide handler; ours is in place only around a trap.
std::mutex trap_mutex;
Display* trapped_display = nullptr;
int trapped_error = 0;
XErrorHandler previous_handler = nullptr;

int trap_errors(Display* display, XErrorEvent* event) {
    if (display == trapped_display) {
        if (trapped_error == 0) trapped_error = event->error_code;
        return 0;
    }
    return previous_handler != nullptr ? previous_handler(display, event) : 0;
}

}  // namespace

int with_error_trap(Display* display, const std::function<void()>& calls) {
    std::lock_guard lock(trap_mutex);
    trapped_display = display;
    trapped_error = 0;
    previous_handler = XSetErrorHandler(trap_errors);
    calls();
    XSync(display, False);
    XSetErrorHandler(previous_handler);
    trapped_display = nullptr;
    return trapped_error;
}

}  // namespace kavri::shell::x11
