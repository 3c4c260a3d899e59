#pragma once

#include <X11/Xlib.h>

#include <functional>

namespace kavri::shell::x11 {

// Runs `calls` on `display`, waits for the server's verdict and answers the first X error code
// of that connection, or 0. Errors of other connections go to the handler that was installed.
int with_error_trap(Display* display, const std::function<void()>& calls);

}  // namespace kavri::shell::x11
