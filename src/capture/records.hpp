#pragma once
// The shared records this module reads and fills.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kavri::capture {

enum class TargetKind { display, window };

struct Target {
    TargetKind kind = TargetKind::display;
    std::uint32_t id = 0;
    bool operator==(const Target&) const = default;
};

struct Frame {
    std::array<std::uint32_t, 2> image_size{0, 0};
    std::array<double, 2> screen_origin{0, 0};
    std::array<double, 2> screen_size{0, 0};
    double menu_bar_pt = 0;
};

// [top, left, bottom, right] in pixels of the model's image.
using Box = std::array<double, 4>;

enum class Act { click, double_click, right_click, drag, scroll, type };

struct Plan {
    Act kind = Act::click;
    Box target{0, 0, 0, 0};
    std::optional<Box> to;
    std::string text;
    std::int32_t amount = 0;
    std::string label;
};

struct Point {
    double x = 0;
    double y = 0;
};

struct Bounds {
    double x = 0, y = 0, w = 0, h = 0;
};

struct TargetInfo {
    Target target;
    std::string name;
    std::string detail;
    Bounds bounds;
    bool primary = false;
};

struct SourceInfo {
    std::string id;
    std::string kind;  // "display" or "window"
    std::string name;
    std::string detail;
    Bounds bounds;
    std::uint32_t display = 1;
    bool primary = false;
};

}  // namespace kavri::capture
