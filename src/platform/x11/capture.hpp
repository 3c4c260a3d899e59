#pragma once
#include <optional>
#include <utility>

#include "platform/capture.hpp"

namespace kavri::platform::x11 {

// Reads the root window's pixels over the display's or the window's frame: through the kept
// connection's XShm segment when the server shares memory with us, otherwise through
// XGetImage. Parts of the frame outside the screen come back black. Grabs take turns on
// the kept connection.
class X11Capture final : public Capture {
public:
    Result<RgbaImage> grab_display(const Display& display) override;
    Result<RgbaImage> grab_window(WindowHandle window) override;
    Result<void> view_display(const Display& display, const PixelSink& sink) override;
    Result<void> view_window(WindowHandle window, const PixelSink& sink) override;
    // Opens the kept connection and attaches its segment at the screen's size, with every page
    // written on both sides, and hands the sink a made-up picture in it over the display's size.
    Result<void> rehearse_display(const Display& display, const PixelSink& sink) override;
};

// Reads a rectangle of the root window given in desktop coordinates and hands it to the sink
// while the kept connection is held. The desktop's origin in root coordinates is asked of the
// server unless the caller knows it from the listing the rectangle came from.
Result<void> view_desktop_rect(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                               const PixelSink& sink, std::optional<std::pair<std::int32_t, std::int32_t>> origin = {});
Result<RgbaImage> grab_desktop_rect(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height);

}  // namespace kavri::platform::x11
