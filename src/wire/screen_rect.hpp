#pragma once
// Rectangles in physical desktop pixels (the primary display's top-left at (0, 0)).
#include <cstdint>

namespace kavri::wire {

struct ScreenRect {
    double x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// The window an observation is about: where it was and whose it was when it was checked.
struct TargetWindow {
    double x = 0, y = 0, w = 0, h = 0;
    std::uint32_t pid = 0;
    std::uint32_t id = 0;
    bool operator==(const TargetWindow&) const = default;
};

}  // namespace kavri::wire
