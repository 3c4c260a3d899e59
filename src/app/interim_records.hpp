/*
 * Plain value records whose defaulted equality compares every member, so two are equal only when
 * all fields match. Doubles are compared exactly, with no tolerance for rounding.
 */
#pragma once

// Stand-ins for the shared records until the wire module's own land; same fields and names.
#include <cstdint>
#include <optional>
#include <string>

namespace kavri::app::interim {

enum class TargetKind : std::uint8_t { display, window };
// A default-made Target equals one that names display 0, so it cannot serve as a mark for "no
// target".
struct Target {
    TargetKind kind = TargetKind::display;
    std::uint32_t id = 0;
    friend bool operator==(const Target&, const Target&) = default;
};
struct Frame {
    std::uint32_t image_w = 0, image_h = 0;
    double origin_x = 0, origin_y = 0, screen_w = 0, screen_h = 0, menu_bar_pt = 0;
    friend bool operator==(const Frame&, const Frame&) = default;
};
struct Ring {
    double x = 0, y = 0, w = 0, h = 0;
    std::string label;
    friend bool operator==(const Ring&, const Ring&) = default;
};
struct Cue {
    std::string instruction, why, expected;
    friend bool operator==(const Cue&, const Cue&) = default;
};
struct Plan {
    std::string kind;
    friend bool operator==(const Plan&, const Plan&) = default;
};

}  // namespace kavri::app::interim
