#pragma once
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/screen_probe.hpp"

// No X headers here: their macros must not reach the files that only hold a probe.
namespace kavri::platform::x11 {

class Connection;

// Reads a window's own pixels with XGetImage (under a compositing manager the window is
// redirected, so these are its own ARGB contents, not the screen's) and the root window's. The
// window reads go through the kept connection, or through one of the probe's own for a thread
// that looks often and must not wait on capture; the screen's digest over a rectangle is always
// read through the capture's grab on the kept connection.
class X11ScreenProbe final : public ScreenProbe {
public:
    X11ScreenProbe();
    ~X11ScreenProbe() override;
    // A probe on a connection of its own, for the one thread that opens it.
    static Result<std::unique_ptr<ScreenProbe>> open_own();

    Result<PixelRect> bounds(WindowHandle window) override;
    Result<bool> transparent(WindowHandle window, const PixelRect& rect) override;
    Result<std::uint64_t> screen_digest(const PixelRect& rect) override;
    Result<bool> drawn_on_screen(WindowHandle window, std::span<const PlacedPoint> points) override;

private:
    template <class Read>
    auto on_connection(Read read) -> decltype(read(std::declval<Connection&>()));

    std::unique_ptr<Connection> own_;  // none: the kept connection
};

// Whether a window's pixel `own` shows as drawn in the screen's pixel `screen` (both 0xAARRGGBB,
// the window's premultiplied): mostly opaque, and the screen's colour is it laid over some
// colour below, to the compositing manager's rounding.
bool shows_drawn(std::uint32_t own, std::uint32_t screen);

}  // namespace kavri::platform::x11
