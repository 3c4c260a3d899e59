/*
 * Changes one property of an existing X11 window per call: its input shape, its background or its
 * focus hint. Each public function passes its Xlib calls to on_window, which opens a fresh
 * connection, runs them inside the error trap and turns an X error into a message. Nothing is kept
 * between calls.
 */
#include "shell/x11/window_style.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <fmt/format.h>

#include <memory>

#include "shell/x11/error_trap.hpp"

namespace kavri::shell::x11 {
namespace {

struct CloseDisplay {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// The trap syncs before it returns, so the server has handled the requests by the time the
// connection closes.
template <class Calls>
std::expected<void, std::string> on_window(unsigned long window, const char* what, Calls&& calls) {
    if (window == 0) return std::unexpected(fmt::format("cannot {}: the window is not open", what));
    std::unique_ptr<Display, CloseDisplay> display(XOpenDisplay(nullptr));
    if (!display) return std::unexpected(fmt::format("cannot {}: the X display cannot be opened", what));
    const int error = with_error_trap(display.get(), [&] { calls(display.get(), static_cast<Window>(window)); });
    if (error != 0) return std::unexpected(fmt::format("cannot {}: X error {}", what, error));
    return {};
}

}  // namespace

std::expected<void, std::string> set_ignore_cursor_events(unsigned long window, bool ignore) {
    return on_window(window, "change the window's input region", [&](Display* display, Window w) {
        if (ignore) {
            // Zero rectangles make the input region empty.
            XShapeCombineRectangles(display, w, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        } else {
            // A mask of None removes the input shape, which brings back the default region.
            XShapeCombineMask(display, w, ShapeInput, 0, 0, 0, ShapeSet);
        }
    });
}

std::expected<void, std::string> set_clear_background(unsigned long window) {
    // Pixel 0 of a visual with alpha is transparent black.
    return on_window(window, "clear the window's background", [](Display* display, Window w) {
        XSetWindowBackground(display, w, 0);
    });
}

std::expected<void, std::string> set_focusable(unsigned long window, bool focusable) {
    return on_window(window, "change the window's focus hint", [&](Display* display, Window w) {
        // XSetWMHints replaces the whole property, so the hints already there are read first and
        // kept; without any, the zeroed struct serves.
        XWMHints* existing = XGetWMHints(display, w);
        XWMHints hints{};
        if (existing != nullptr) {
            hints = *existing;
            XFree(existing);
        }
        hints.flags |= InputHint;
        hints.input = focusable ? True : False;
        XSetWMHints(display, w, &hints);
    });
}

}  // namespace kavri::shell::x11
