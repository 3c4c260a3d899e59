#pragma once
#include <span>

#include "platform/result.hpp"

// No X headers here: their macros must not reach the files that only name a point.
namespace kavri::platform::x11 {

class Connection;

struct RootPoint {
    int x = 0;
    int y = 0;
};

// Whether a see-through window's drawing has reached the screen at any of `points` (root
// coordinates). Under a compositing manager the window keeps its own pixels and the screen shows
// them some frames later: a point counts once the window's own pixel there is drawn, mostly
// opaque, and the root's pixel is that pixel laid over whatever lies below it. A point outside
// the window, or under another window, never counts.
Result<bool> drawn_on_screen(Connection& c, unsigned long window, std::span<const RootPoint> points);

}  // namespace kavri::platform::x11
