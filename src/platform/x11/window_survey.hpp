#pragma once
#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/windows.hpp"
#include "platform/x11/connection.hpp"

namespace kavri::platform::x11 {

// What the window list and the window checks ask of one top-level window. Xlib waits for each
// reply before it sends the next request, about a dozen per window; here every request for
// every window is sent before the first reply is read, so a whole list costs one exchange
// with a display server that may be busy drawing.
struct SurveyedWindow {
    bool exists = false;  // the server still knew the window
    bool viewable = false;
    bool minimised = false;  // _NET_WM_STATE_HIDDEN, or an iconic WM_STATE
    std::vector<std::uint32_t> types;  // _NET_WM_WINDOW_TYPE
    std::optional<std::uint32_t> desktop;  // _NET_WM_DESKTOP
    std::optional<std::uint32_t> pid;  // _NET_WM_PID
    bool titled = false;  // _NET_WM_NAME, or else WM_NAME, is not empty
    // The client area's top-left corner on the root and its size, and the frame around it.
    std::optional<std::pair<std::int32_t, std::int32_t>> root_corner;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t left = 0, right = 0, top = 0, bottom = 0;  // _NET_FRAME_EXTENTS

    bool has_type(Atom type) const;
    // The frame in desktop coordinates, the window manager's decorations included; nothing
    // when the window has gone.
    std::optional<WindowFrame> frame(Origin origin) const;
};

std::vector<SurveyedWindow> survey_windows(const Connection& c, std::span<const ::Window> windows);

// The root's stacking list, front first, and the current desktop, in one exchange; nothing for
// what the window manager does not publish.
struct RootFacts {
    std::optional<std::vector<::Window>> stacking;
    std::optional<std::uint32_t> current_desktop;
};
RootFacts survey_root(const Connection& c);

}  // namespace kavri::platform::x11
