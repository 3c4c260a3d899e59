/*
 * Moves the overlay and the bar through captures, checks and actions, and sends the overlay the
 * events that animate a gesture. Each ui_ function checks the context before it touches a window,
 * directly or through ui_observation_clear, and stops there if it has expired. Sends whose result
 * is discarded are best effort, whereas a window that cannot be shown or hidden is reported to the
 * caller.
 */
#include "windows/gesture_closures.hpp"

#include <cmath>

#include "windows/bar_state.hpp"
#include "windows/bar_window.hpp"
#include "windows/overlay_window.hpp"

namespace kavri::app {
namespace {

bool is_finite(const wire::Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

template <class G>
bool gesture_is_finite(const G& gesture) {
    // A gesture without an end point passes on its start alone; when there is one, both points
    // must be finite.
    return is_finite(gesture.from) && (!gesture.to || is_finite(*gesture.to));
}

}  // namespace

Outcome show_coach_for(UiWindows& ui, std::uint64_t context_id) {
    // An empty hook counts as success, so callers carry on without a card.
    if (!ui.show_coach) return {};
    return ui.show_coach(context_id);
}

Outcome ui_observation_clear(UiWindows& ui, std::uint64_t context_id) {
    if (auto current = check_context(ui, context_id); !current) return current;
    shell::Window* overlay = ui.window(kOverlayLabel);
    // With no overlay there is nothing to clear, which is success; ui_hide_for_capture relies on
    // this to go on and hide the bar.
    if (overlay == nullptr) return {};
    (void)send_overlay(ui, "clear");
    return overlay->hide();
}

Outcome ui_hide_for_capture(UiWindows& ui, std::uint64_t context_id) {
    // The context check lies inside this call, so an expired context returns here and the bar
    // stays as it is.
    if (auto cleared = ui_observation_clear(ui, context_id); !cleared) return cleared;
    return hide_spotlight_for_capture(ui);
}

// The overlay is empty and lets clicks through, so showing it again at once changes nothing on
// screen. A web view that stays unmapped gives up its drawing surface after a while; building it
// again when the first ring arrives would hold that ring back by some 40 ms.
Outcome ui_observation_taken(UiWindows& ui, std::uint64_t context_id) {
    if (auto current = check_context(ui, context_id); !current) return current;
    if (ui.window(kOverlayLabel) == nullptr) return {};
    return show_overlay(ui);
}

Outcome ui_check_clear(UiWindows& ui, std::uint64_t context_id) {
    if (auto current = check_context(ui, context_id); !current) return current;
    // The plan leaves the session before its drawing leaves the overlay; if that fails, both
    // windows stay untouched. The overlay is emptied but stays shown, unlike in
    // ui_observation_clear.
    if (auto cleared = session_clear_plan(ui.session, context_id); !cleared) return cleared;
    (void)send_overlay(ui, "clear");
    return hide_spotlight_for_capture(ui);
}

Outcome ui_plan_clear(UiWindows& ui, std::uint64_t context_id) {
    if (auto current = check_context(ui, context_id); !current) return current;
    shell::Window* overlay = ui.window(kOverlayLabel);
    if (overlay == nullptr) return {};
    // Clicks pass through the overlay again before it is cleared; otherwise an empty overlay could
    // go on catching them. If this fails, the drawing is left in place.
    if (auto through = overlay->set_ignore_cursor_events(true); !through) return through;
    (void)send_overlay(ui, "clear");
    return {};
}

Outcome ui_clear_and_hide(UiWindows& ui, std::uint64_t context_id) {
    if (auto current = check_context(ui, context_id); !current) return current;
    (void)send_overlay(ui, "clear");
    // This is the plain hide, without the mark that ui_check_clear sets for the bar's next show.
    return hide_spotlight(ui);
}

Outcome ui_act(UiWindows& ui, std::uint64_t context_id, const wire::LiveGesture& gesture) {
    if (auto current = check_context(ui, context_id); !current) return current;
    // The overlay has to be visible before the event goes out, or the animation would play unseen.
    if (auto shown = show_overlay(ui); !shown) return shown;
    // A point that is not a number cannot be written as JSON; the animation is left out.
    if (gesture_is_finite(gesture)) (void)send_overlay(ui, "act", wire::to_text(gesture));
    return {};
}

Outcome ui_acting(UiWindows& ui, std::uint64_t context_id) {
    if (auto current = check_context(ui, context_id); !current) return current;
    // A missing overlay does not hold up the action: these events are display only.
    if (!ui.has(kOverlayLabel)) return {};
    (void)send_overlay(ui, "act-done");
    (void)send_overlay(ui, "acting", "true");
    return {};
}

Outcome ui_finish_act(UiWindows& ui, std::uint64_t context_id) {
    if (auto current = check_context(ui, context_id); !current) return current;
    (void)send_overlay(ui, "act-done");
    // The overlay is shown first and the bar after it, without focus, so the window that was acted
    // on keeps the keyboard.
    if (auto shown = show_overlay(ui); !shown) return shown;
    return show_spotlight(ui, false);
}

Outcome ui_preview_act(UiWindows& ui, std::uint64_t context_id, const wire::Gesture& gesture) {
    if (auto current = check_context(ui, context_id); !current) return current;
    if (auto coach = show_coach_for(ui, context_id); !coach) return coach;
    if (!ui.has(kOverlayLabel)) return std::unexpected(std::string("no overlay"));
    // Here the drawing is the whole purpose, so a point that is not finite or an event that cannot
    // be sent is an error, while ui_act goes on without its animation.
    if (!gesture_is_finite(gesture)) return std::unexpected(std::string("The move cannot be shown."));
    if (!send_overlay(ui, "act", wire::to_text(gesture))) return std::unexpected(std::string("no overlay"));
    return {};
}

Outcome ui_act_done(UiWindows& ui, std::uint64_t context_id) {
    if (auto current = check_context(ui, context_id); !current) return current;
    (void)send_overlay(ui, "act-done");
    return {};
}

}  // namespace kavri::app
