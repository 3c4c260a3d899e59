#pragma once
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

#include "capture/records.hpp"

namespace kavri::capture {

// x, y, w, h in desktop pixels.
using wire::ScreenRect;

// Positive, finite size and finite position; anything else contains nothing.
inline bool is_valid(const ScreenRect& r) {
    return r.w > 0 && r.h > 0 && std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.w) &&
           std::isfinite(r.h);
}

// Left and top edges inside, right and bottom edges outside; NaN compares false.
inline bool contains(const ScreenRect& r, Point p) {
    return is_valid(r) && p.x >= r.x && p.y >= r.y && r.x + r.w > p.x && r.y + r.h > p.y;
}

inline bool overlaps(const ScreenRect& a, const ScreenRect& b) {
    return is_valid(a) && is_valid(b) && a.x + a.w > b.x && b.x + b.w > a.x && b.y + b.h > a.y && a.y + a.h > b.y;
}

inline Point centre(const ScreenRect& r) { return {r.x + r.w * 0.5, r.y + r.h * 0.5}; }

// Exact comparison of all seven numbers; NaN never equals.
inline bool same_frame(const Frame& a, const Frame& b) {
    return a.screen_origin[0] == b.screen_origin[0] && a.screen_origin[1] == b.screen_origin[1] &&
           a.screen_size[0] == b.screen_size[0] && a.screen_size[1] == b.screen_size[1] &&
           a.image_size.width == b.image_size.width && a.image_size.height == b.image_size.height && a.menu_bar_pt == b.menu_bar_pt;
}

// A model-image box scaled onto the desktop by the frame's screen size over the model size.
// A zero model size gives an infinite scale, so the result is not finite and is refused later.
inline ScreenRect box_to_desktop(const Box& box, const Frame& frame, wire::PixelSize model_size) {
    const double sx = frame.screen_size[0] / static_cast<double>(model_size.width);
    const double sy = frame.screen_size[1] / static_cast<double>(model_size.height);
    const double top = box.top, left = box.left, bottom = box.bottom, right = box.right;
    return {left * sx + frame.screen_origin[0], top * sy + frame.screen_origin[1], (right - left) * sx,
            (bottom - top) * sy};
}

// Nearest integer, halves away from zero, limited to the signed 32-bit range; nothing for a
// value that is not finite, which must never be cast.
inline std::optional<std::int32_t> round_to_i32(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double r = std::round(value);
    if (r <= -2147483648.0) return INT32_MIN;
    if (r >= 2147483647.0) return INT32_MAX;
    return static_cast<std::int32_t>(r);
}

}  // namespace kavri::capture
