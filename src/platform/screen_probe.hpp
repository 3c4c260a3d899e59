#pragma once
#include <cstdint>
#include <span>

#include "platform/result.hpp"
#include "platform/windows.hpp"

namespace kavri::platform {

// A point in the coordinates that windows are placed in (a window's position): on X11 the root
// window's, whose top-left corner need not be the desktop's.
struct PlacedPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// Looks at one of the program's own see-through windows apart from the screen it is shown on:
// a compositing desktop keeps a window's own pixels, and puts them on the screen some frames
// later. Used to wait until a drawing of the program is on the screen, or off it again.
class ScreenProbe {
public:
    virtual ~ScreenProbe() = default;
    // The window's place and size on the desktop.
    virtual Result<PixelRect> bounds(WindowHandle window) = 0;
    // Whether the window's own pixels over `rect` (desktop pixels; the part inside the window)
    // are all fully transparent.
    virtual Result<bool> transparent(WindowHandle window, const PixelRect& rect) = 0;
    // A digest of what the screen shows over `rect`: equal digests, same pixels.
    virtual Result<std::uint64_t> screen_digest(const PixelRect& rect) = 0;
    // Whether the window's drawing shows on the screen at any of `points`: the window's own
    // pixel there is drawn, mostly opaque, and the screen's pixel is that pixel laid over
    // whatever lies below it. A point outside the window, or under another window, never counts.
    virtual Result<bool> drawn_on_screen(WindowHandle window, std::span<const PlacedPoint> points) = 0;
};

}  // namespace kavri::platform
