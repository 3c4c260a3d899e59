#pragma once
#include <cstdint>

#include "platform/result.hpp"
#include "platform/windows.hpp"

namespace kavri::platform {

// A rectangle in desktop pixels.
struct PixelRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Looks at one of the program's own see-through windows apart from the screen it is shown on:
// a compositing desktop keeps a window's own pixels, and puts them on the screen some frames
// later. Used to wait until a drawing the program took away is off the screen too.
class ScreenProbe {
public:
    virtual ~ScreenProbe() = default;
    // The window's place and size on the desktop.
    virtual Result<PixelRect> bounds(WindowHandle window) = 0;
    // Whether the window's own pixels over `rect` (the part inside the window) are all fully
    // transparent.
    virtual Result<bool> transparent(WindowHandle window, const PixelRect& rect) = 0;
    // A digest of what the screen shows over `rect`: equal digests, same pixels.
    virtual Result<std::uint64_t> screen_digest(const PixelRect& rect) = 0;
};

}  // namespace kavri::platform
