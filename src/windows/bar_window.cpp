/*
 * Places, sizes, shows and hides the bar's native window. Showing remembers which foreign window
 * was active, places the bar if it was hidden, and takes focus on request; hiding hands activation
 * back to the remembered window. That window and the last computed width live in ui.bar and link
 * one call to the next. Page sizes arrive in logical pixels and are multiplied by the monitor
 * scale before they reach the window.
 */
#include "windows/bar_window.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/ui_thread.hpp"

namespace kavri::app {
namespace {

// These limits are logical pixels. The share decides between them for monitors about 1333 to 1676
// logical pixels wide; outside that range one of the limits applies.
constexpr int kWidestBar = 704;
constexpr int kNarrowestBar = 560;
constexpr double kShareOfMonitor = 0.42;

// Converting a double outside the range of int is undefined in C++, so the limits are tested
// before the cast, and NaN, which fails both comparisons, is caught first.
int saturate_i32(double value) {
    if (std::isnan(value)) return 0;
    if (value <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    if (value >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(value);
}

shell::DesktopRect rect_of(const shell::Window& window) {
    const auto p = window.position();
    const auto s = window.size();
    return {p.x, p.y, s.width, s.height};
}

// Off the UI thread the operation runs there and the caller waits for it.
template <class Op>
Outcome on_ui_thread(UiWindows& ui, Op op) {
    if (ui.poster.is_ui_thread()) return op();
    return run_on_ui_thread(ui.poster, [op = std::move(op)](shell::Poster&) mutable { return op(); });
}

// Left edge (or top edge) that keeps [start, start + length) inside [low, high); the low edge
// wins when the window is larger than the area.
int clamp_into(int start, int length, int low, int high) {
    // With an area of 0 to 1920, a start of 1800 and a length of 400 give min(1800, 1520) = 1520.
    // A length of 2500 would give -580 as the last start, which max raises to 0.
    if (start < low) return low;
    return std::min(start, std::max(low, high - length));
}

}  // namespace

std::expected<shell::Window*, std::string> find_window(UiWindows& ui, std::string_view label) {
    shell::Window* window = ui.window(label);
    if (window == nullptr) return std::unexpected(fmt::format("no {}", label));
    return window;
}

Outcome prepare_spotlight(UiWindows& ui) {
    auto bar = find_window(ui, kBarLabel);
    if (!bar) return std::unexpected(bar.error());
    ui.system.style_tool_window(**bar);
    (void)(*bar)->set_always_on_top(true);
    return {};
}

// A monitor 1920 pixels wide at scale 1.25 is 1536 logical pixels; 42 % rounds to 645, and 645 *
// 1.25 rounds to 806. At 2560 and 1.5 the share is 717, cut to 704, which gives 1056. A logical
// width that is not finite and positive falls back to 704.
int bar_width_px(double monitor_width_px, double scale) {
    const double dips = monitor_width_px / scale;
    double wanted = kWidestBar;
    if (std::isfinite(dips) && dips > 0) {
        wanted = std::min<double>(kWidestBar, std::max<double>(kNarrowestBar, std::round(kShareOfMonitor * dips)));
    }
    return saturate_i32(std::round(scale * wanted));
}

void keep_on_monitor(UiWindows& ui, shell::Window& window) {
    const auto rect = rect_of(window);
    const auto monitor = ui.system.monitor_of(rect);
    if (!monitor) return;
    const auto& work = monitor->work;
    const int x = clamp_into(rect.x, rect.w, work.x, work.x + work.w);
    const int y = clamp_into(rect.y, rect.h, work.y, work.y + work.h);
    if (x == rect.x && y == rect.y) return;
    (void)window.set_position({x, y});
}

void place_spotlight(UiWindows& ui, shell::Window& bar) {
    // The steps sit in a lambda so that an early return ends just the placement: keep_on_monitor
    // below still runs and pulls the bar into the work area.
    const auto place = [&] {
        const auto pointer = ui.system.pointer();
        if (!pointer) return;
        const auto monitor = ui.system.monitor_at(pointer->x, pointer->y);
        auto rect = rect_of(bar);
        const auto current = ui.system.monitor_of(rect);
        if (!monitor || !current) return;
        const auto& work = monitor->work;
        if (monitor->id != current->id) {
            // On another monitor than the pointer: centred there, and sized for it whatever the
            // user chose before.
            const int x = work.x + (work.w - rect.w) / 2;
            const int y = work.y + (work.h - rect.h) / 2;
            (void)bar.set_position({x, y});
            rect = rect_of(bar);
        } else if (const int chosen = ui.bar.bar_width.load(); chosen != 0 && std::abs(rect.w - chosen) > 1) {
            // bar_width holds the width stored below by an earlier placement, 0 before the first.
            // A difference of one pixel is tolerated: with 806 stored, 807 is sized again, while
            // 900 counts as the user's choice.
            return;  // the user's width stays
        }
        const double scale = monitor->scale > 0 && std::isfinite(monitor->scale) ? monitor->scale : 1.0;
        const int width = bar_width_px(monitor->monitor.w, scale);
        // Stored even when the window already has this width, because the next placement compares
        // against it to recognise a width the user chose.
        ui.bar.bar_width.store(width);
        if (width != rect.w) {
            // Half the difference moves the left edge so the bar keeps its centre: at x 100, going
            // from 704 to 560 wide gives 172. The clamp then keeps the new width inside the work
            // area.
            const int x = clamp_into(rect.x + (rect.w - width) / 2, width, work.x, work.x + work.w);
            (void)bar.set_position({x, rect.y});
            (void)bar.set_size({width, rect.h});
        }
    };
    place();
    keep_on_monitor(ui, bar);
}

void force_focus(UiWindows& ui, shell::Window& bar) {
    const unsigned long own = bar.x11_window();
    if (ui.system.active_window() != own) ui.system.activate(own);
    (void)bar.focus();
}

Outcome show_spotlight(UiWindows& ui, bool focus) {
    return on_ui_thread(ui, [&ui, focus]() -> Outcome {
        auto found = find_window(ui, kBarLabel);
        if (!found) return std::unexpected(found.error());
        shell::Window& bar = **found;
        // Where the user was: a window of another process; our own windows leave it as it was.
        if (const unsigned long active = ui.system.active_window(); active != 0 && active != bar.x11_window()) {
            // A window whose process cannot be determined is remembered too; just those known to
            // be ours are passed over.
            const auto pid = ui.system.window_pid(active);
            if (!pid || *pid != ui.own_pid) ui.bar.previous_foreground.store(active);
        }
        // A bar that is already visible keeps its place, so showing it again does not make it jump
        // to the pointer's monitor.
        if (!bar.is_visible()) place_spotlight(ui, bar);
        if (auto shown = bar.show_inactive(); !shown) return shown;
        (void)bar.set_always_on_top(true);
        if (focus) force_focus(ui, bar);
        return {};
    });
}

Outcome hide_spotlight(UiWindows& ui) {
    return on_ui_thread(ui, [&ui]() -> Outcome {
        auto found = find_window(ui, kBarLabel);
        if (!found) return std::unexpected(found.error());
        shell::Window& bar = **found;
        // Taking the saved window out with exchange means one show is answered by one hand-back; a
        // second hide finds 0 and activates nothing.
        const unsigned long saved = ui.bar.previous_foreground.exchange(0);
        // Activation returns only while the bar still holds it. If the user has moved to another
        // window meanwhile, that window keeps it, and a saved window that has since closed is
        // skipped.
        if (saved != 0 && ui.system.active_window() == bar.x11_window() && ui.system.window_exists(saved)) {
            ui.system.activate(saved);
        }
        return bar.hide();
    });
}

Outcome hide_spotlight_for_capture(UiWindows& ui) {
    // The mark is set before the hide, so it is in place for whichever show comes next. A missing
    // bar is passed over here because hide_spotlight reports it.
    if (shell::Window* bar = ui.window(kBarLabel)) bar->veil_next_show();
    return hide_spotlight(ui);
}

Outcome keep_spotlight_on_screen(UiWindows& ui) {
    return on_ui_thread(ui, [&ui]() -> Outcome {
        auto found = find_window(ui, kBarLabel);
        if (!found) return std::unexpected(found.error());
        keep_on_monitor(ui, **found);
        return {};
    });
}

std::optional<ScreenRect> spotlight_bounds(UiWindows& ui) {
    shell::Window* bar = ui.window(kBarLabel);
    if (bar == nullptr || !bar->is_visible()) return std::nullopt;
    const auto rect = rect_of(*bar);
    return ScreenRect{double(rect.x), double(rect.y), double(rect.w), double(rect.h)};
}

Outcome resize_spotlight(UiWindows& ui, double width, double height) {
    // The limits are logical pixels, checked before scaling; the finite tests also turn away NaN
    // and infinity.
    const bool fits = std::isfinite(width) && std::isfinite(height) && width >= 100 && width <= 2000 &&
                      height >= 40 && height <= 2000;
    if (!fits) return std::unexpected(std::string("invalid panel size"));
    auto bar = find_window(ui, kBarLabel);
    if (!bar) return std::unexpected(bar.error());
    const double scale = (*bar)->scale_factor() > 0 ? (*bar)->scale_factor() : 1.0;
    const shell::PhysicalSize size{saturate_i32(std::round(width * scale)), saturate_i32(std::round(height * scale))};
    if (auto sized = (*bar)->set_size(size); !sized) return sized;
    // A larger size can push the right or bottom edge off the work area, so the bar is moved back
    // in. The size is not written to bar_width, so place_spotlight can later take it for the
    // user's choice.
    return keep_spotlight_on_screen(ui);
}

Outcome spotlight_drawn(UiWindows& ui, const std::optional<std::vector<double>>& opaque) {
    std::optional<std::array<int, 4>> area;
    if (opaque) {
        const auto& v = *opaque;
        // Capping each number at 2000 keeps the sums below at 4000 or less, well within the range
        // of int.
        const auto within = [](double n) { return std::isfinite(n) && n >= 0 && n <= 2000; };
        if (v.size() != 4 || !std::all_of(v.begin(), v.end(), within)) {
            return std::unexpected(std::string("invalid drawn area"));
        }
        // Whole pixels inside the area only: a pixel it covers in part may be partly clear.
        const int left = static_cast<int>(std::ceil(v[0])), top = static_cast<int>(std::ceil(v[1]));
        const int right = static_cast<int>(std::floor(v[0] + v[2])), bottom = static_cast<int>(std::floor(v[1] + v[3]));
        // With x 10.4 and width 5.2, left is 11 and right is 15, so 4 whole pixels remain. With x
        // 10.2 and width 0.5, right is 10, before left, and the width becomes 0 instead of
        // negative.
        area = std::array<int, 4>{left, top, std::max(0, right - left), std::max(0, bottom - top)};
    }
    return on_ui_thread(ui, [&ui, area]() -> Outcome {
        auto found = find_window(ui, kBarLabel);
        if (!found) return std::unexpected(found.error());
        (*found)->page_drawn(area);
        return {};
    });
}

Outcome drag_spotlight(UiWindows& ui) {
    auto bar = find_window(ui, kBarLabel);
    if (!bar) return std::unexpected(bar.error());
    return (*bar)->start_dragging();
}

}  // namespace kavri::app
