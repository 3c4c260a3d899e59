#pragma once
#include <cstdint>

namespace kavri::capture {

// The window an observation is about: where it was and whose it was when it was checked, in
// physical desktop pixels.
struct TargetWindow {
    double x = 0, y = 0, w = 0, h = 0;
    std::uint32_t pid = 0;
    std::uint32_t id = 0;
    bool operator==(const TargetWindow&) const = default;
};

}  // namespace kavri::capture
