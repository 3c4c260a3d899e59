/*
 * Fills the table of window actions that the plan commands call. Most entries hand a closure to
 * the UI thread and return its result to the caller; the wait for a cleared overlay stays on the
 * calling thread.
 */
#include "windows/plan_ui.hpp"

#include <algorithm>
#include <cmath>

#include "windows/bar_state.hpp"
#include "windows/gesture_closures.hpp"
#include "windows/overlay_window.hpp"
#include "core/ui_thread.hpp"

namespace kavri::app {
namespace {

template <class Closure>
auto on_ui(UiWindows& ui, Closure closure) {
    // `ui` is held by reference, so it must outlive the returned callable.
    return [&ui, closure](auto&&... args) {
        return run_on_ui_thread(ui.poster, [&](shell::Poster&) { return closure(ui, args...); });
    };
}

// The desktop rectangle widened to whole pixels.
platform::PixelRect pixel_rect(const capture::ScreenRect& rect) {
    // Both edges are rounded outward before the size is taken: x 10.6 with width 4.8 spans 10 to
    // 16, so 6 pixels. Rounding the width alone would give 5 and lose the last column.
    const double left = std::floor(rect.x), top = std::floor(rect.y);
    const double right = std::ceil(rect.x + rect.w), bottom = std::ceil(rect.y + rect.h);
    auto to_i32 = [](double v) { return static_cast<std::int32_t>(std::clamp(v, -1e9, 1e9)); };
    auto to_u32 = [](double v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0, 1e9)); };
    return {to_i32(left), to_i32(top), to_u32(right - left), to_u32(bottom - top)};
}

}  // namespace

interaction::PlanUi plan_ui(UiWindows& ui) {
    interaction::PlanUi plan;
    plan.clear_and_hide = on_ui(ui, ui_clear_and_hide);
    plan.plan_clear = on_ui(ui, ui_plan_clear);
    plan.hide_bar = on_ui(ui, ui_hide_bar);
    plan.act = on_ui(ui, ui_act);
    plan.acting = on_ui(ui, ui_acting);
    plan.finish_act = on_ui(ui, ui_finish_act);
    plan.preview_act = on_ui(ui, ui_preview_act);
    plan.act_done = on_ui(ui, ui_act_done);
    plan.show_bar = on_ui(ui, ui_show_bar);
    plan.emit_acting = [&ui](bool on) {
        (void)run_on_ui_thread(ui.poster, [&](shell::Poster&) -> Outcome {
            (void)send_overlay(ui, "acting", on ? "true" : "false");
            return {};
        });
    };
    // Not wrapped in `on_ui`: the wait makes its own hop for the window handle, and running it
    // whole on the UI thread would block that thread.
    plan.await_cleared = [&ui](std::optional<capture::ScreenRect> rect) {
        if (!rect) return await_overlay_cleared(ui);
        return await_overlay_cleared(ui, pixel_rect(*rect));
    };
    return plan;
}

}  // namespace kavri::app
