#pragma once
#include "platform/screen_probe.hpp"

namespace kavri::platform::x11 {

// Reads a window's own pixels with XGetImage (under a compositing manager the window is
// redirected, so these are its own ARGB contents, not the screen's) and the root window's over
// a rectangle, on the kept connection.
class X11ScreenProbe final : public ScreenProbe {
public:
    Result<PixelRect> bounds(WindowHandle window) override;
    Result<bool> transparent(WindowHandle window, const PixelRect& rect) override;
    Result<std::uint64_t> screen_digest(const PixelRect& rect) override;
};

}  // namespace kavri::platform::x11
