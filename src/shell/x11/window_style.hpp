#pragma once

#include <expected>
#include <string>

namespace kavri::shell::x11 {

// Window operations the web-view windows lack, done on the X11 window id on a connection of
// their own (window properties belong to the server, so any client may set them).

// An empty input shape lets every click through to the windows below.
std::expected<void, std::string> set_ignore_cursor_events(unsigned long window, bool ignore);

// A see-through window's new part, when it grows, is clear until its next draw rather than
// whatever the server leaves there (black on a composited desktop).
std::expected<void, std::string> set_clear_background(unsigned long window);

// The window manager gives no keyboard focus to a window whose WM hints say so.
std::expected<void, std::string> set_focusable(unsigned long window, bool focusable);

}  // namespace kavri::shell::x11
