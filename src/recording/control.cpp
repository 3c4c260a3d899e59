/*
 * Computes a spot for a small panel near a recorded rectangle and drives that window through Host.
 * place_control is plain geometry: it tries its candidates in order and works out whether the last
 * one covers the region. The control_ calls check that the label exists and pass on the first
 * failure as an Outcome. show_control and restore_after_recording wrap them for callers that carry
 * on regardless.
 */
#include "recording/control.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace kavri::recording {
namespace {

constexpr double kGap = 12;
constexpr double kMargin = 12;
constexpr double kTopInset = 30;

// Overlap area; edges that only touch give 0.
double overlap_area(const ScreenRect& a, const ScreenRect& b) {
    const double w = std::fmax(0.0, std::fmin(a.x + a.w, b.x + b.w) - std::fmax(a.x, b.x));
    const double h = std::fmax(0.0, std::fmin(a.y + a.h, b.y + b.h) - std::fmax(a.y, b.y));
    return w * h;
}

// The right and bottom edges are excluded, so a point on the border shared by two displays belongs
// to only one of them.
bool holds(const ScreenRect& d, double cx, double cy) {
    return d.x <= cx && cx < d.x + d.w && d.y <= cy && cy < d.y + d.h;
}

constexpr const char* kNoControlWindow = "no control window";

}  // namespace

ControlPlacement place_control(const std::vector<ScreenRect>& displays, const ScreenRect& region, double width,
                               double height) {
    for (const auto& d : displays) {
        // Width is compared but height is not. An all-zero region overlaps nothing, so it takes
        // the first display that is wide enough.
        if (d.w >= width && !(overlap_area(d, region) > 0)) {
            return {d.x + (d.w - width) / 2, d.y + kTopInset + kGap, false};
        }
    }
    const double cx = region.x + region.w / 2, cy = region.y + region.h / 2;
    // With no displays the region stands in for one, so neither below nor above can fit and the
    // panel goes to the top of the region.
    ScreenRect display = region;
    if (!displays.empty()) {
        auto found = std::ranges::find_if(displays, [&](const ScreenRect& d) { return holds(d, cx, cy); });
        display = found != displays.end() ? *found : displays.front();
    }
    const double min_x = display.x + kMargin;
    // Keeps max_x from dropping under min_x: a 300 wide display at x 0 with a 340 wide panel gives
    // -52, raised to 12.
    const double max_x = std::fmax(display.x + display.w - width - kMargin, min_x);
    const double x = std::fmin(std::fmax(region.x + (region.w - width) / 2, min_x), max_x);
    const double bottom = region.y + region.h;
    if (bottom + kGap + height <= display.y + display.h - kMargin) return {x, bottom + kGap, false};
    if (region.y - kGap - height >= display.y + kTopInset) return {x, region.y - kGap - height, false};
    // On a 1440x900 display at 0,0 a full-screen region puts a 340x52 panel at 550,42, in the
    // shot. A 200 wide, 900 high strip at the left edge gives the same spot, but out of the shot.
    const ControlPlacement top{display.x + (display.w - width) / 2, display.y + kTopInset + kGap, false};
    return {top.x, top.y, overlap_area({top.x, top.y, width, height}, region) > 0};
}

Outcome control_show_at(Host& host, double x, double y) {
    if (!host.windows.exists(kControlLabel)) return std::unexpected(std::string(kNoControlWindow));
    // Placed and raised before it is shown, so that it does not first appear at its old position.
    if (auto moved = host.windows.move_to(kControlLabel, x, y); !moved) return moved;
    if (auto top = host.windows.apply(kControlLabel, WindowOp::always_on_top); !top) return top;
    return host.windows.apply(kControlLabel, WindowOp::show);
}

Outcome control_hide(Host& host) {
    if (!host.windows.exists(kControlLabel)) return std::unexpected(std::string(kNoControlWindow));
    return host.windows.apply(kControlLabel, WindowOp::hide);
}

Outcome control_drag(Host& host) {
    if (!host.windows.exists(kControlLabel)) return std::unexpected(std::string(kNoControlWindow));
    return host.windows.apply(kControlLabel, WindowOp::start_dragging);
}

void show_control(Host& host, const ControlPlacement& placement) {
    if (auto shown = control_show_at(host, placement.x, placement.y); !shown) {
        fmt::print(host.errors, "recording: control panel: {}\n", shown.error());
        std::fflush(host.errors);
    }
}

Outcome hide_main_window(Host& host) { return host.windows.apply(kMainLabel, WindowOp::hide); }

void restore_after_recording(Host& host) {
    (void)control_hide(host);
    if (!host.windows.exists(kMainLabel)) return;
    (void)host.windows.apply(kMainLabel, WindowOp::show);
    (void)host.windows.apply(kMainLabel, WindowOp::unminimize);
    (void)host.windows.apply(kMainLabel, WindowOp::focus);
}

}  // namespace kavri::recording
