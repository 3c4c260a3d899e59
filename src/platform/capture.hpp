#pragma once
#include <cstdint>
#include <vector>

#include "platform/result.hpp"
#include "platform/screens.hpp"
#include "platform/windows.hpp"

namespace kavri::platform {

// 8-bit RGBA pixels, rows from the top, no padding.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// Grabs what a display or a window shows, as RGBA.
class Capture {
public:
    virtual ~Capture() = default;
    virtual Result<RgbaImage> grab_display(const Display& display) = 0;
    virtual Result<RgbaImage> grab_window(WindowHandle window) = 0;
};

}  // namespace kavri::platform
