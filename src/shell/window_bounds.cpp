/*
 * Keeps the size and place asked for a window within the desktop. desktop_area() measures the
 * rectangle that the other two clamp against, and bounded_position() relies on the size it is
 * given, so a size is bounded before its position.
 */
#include "shell/window_bounds.hpp"

#include <gdk/gdk.h>

#include <algorithm>
#include <cmath>

namespace kavri::shell {

std::optional<DesktopArea> desktop_area(double scale) {
    GdkDisplay* display = gdk_display_get_default();
    const int monitors = display != nullptr ? gdk_display_get_n_monitors(display) : 0;
    if (monitors <= 0) return std::nullopt;
    int left = 0, top = 0, right = 0, bottom = 0;
    for (int i = 0; i < monitors; ++i) {
        GdkRectangle r{};
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
        // The first monitor sets every edge; starting from the zeros would stretch the area to the
        // origin when all monitors lie beyond it.
        if (i == 0 || r.x < left) left = r.x;
        if (i == 0 || r.y < top) top = r.y;
        if (i == 0 || r.x + r.width > right) right = r.x + r.width;
        if (i == 0 || r.y + r.height > bottom) bottom = r.y + r.height;
    }
    const auto px = [scale](int logical) { return static_cast<int>(std::lround(logical * scale)); };
    return DesktopArea{px(left), px(top), px(right - left), px(bottom - top)};
}

PhysicalSize bounded_size(PhysicalSize asked, const DesktopArea& desktop, PhysicalSize minimum) {
    // The minimum is applied last and wins: 900 asked, 800 most, 1000 least gives 1000.
    const auto side = [](int v, int most, int least) { return std::max(std::clamp(v, 1, std::max(1, most)), least); };
    return {side(asked.width, desktop.width, minimum.width), side(asked.height, desktop.height, minimum.height)};
}

PhysicalPosition bounded_position(PhysicalPosition asked, PhysicalSize size, const DesktopArea& desktop) {
    const auto axis = [](int v, int start, int extent, int side) {
        // With start 0 and extent 1920, side 400 caps v at 1520; side 2000 would give -80, below
        // start, which std::clamp does not allow.
        return std::clamp(v, start, std::max(start, start + extent - side));
    };
    return {axis(asked.x, desktop.x, desktop.width, size.width), axis(asked.y, desktop.y, desktop.height, size.height)};
}

}  // namespace kavri::shell
