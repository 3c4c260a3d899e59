/*
 * Runs one Explore round on the windows. Arming registers the shortcut, stores the request in the
 * session and swaps the bar for a hint on the overlay; disarming drops the shortcut and the
 * request. An answer is mapped from the model's image to the screen and shown as a ring with its
 * coach card, and the result, good or bad, goes to the bar as an event. Each function first checks
 * that its context is still current.
 */
#include "windows/explore_closures.hpp"

#include "windows/bar_state.hpp"
#include "windows/bar_window.hpp"
#include "windows/gesture_closures.hpp"
#include "windows/overlay_window.hpp"
#include "windows/place_window.hpp"
#include "core/shortcut_handler.hpp"

namespace kavri::app {

Outcome ui_arm_explore(UiWindows& ui, const ExploreRequest& request, std::uint64_t context_id) {
    if (auto current = check_context(ui, context_id); !current) return current;
    // Registration comes first because another program may hold the key: on failure the stored
    // request and the visible bar are still untouched.
    if (!ui.shortcuts.register_shortcut(kExplainShortcut)) {
        return std::unexpected(
            std::string("The Explore shortcut is unavailable. Close the conflicting shortcut and try again."));
    }
    auto stored = ui.session.with([&](Session& session) { session.explore_request = request; });
    if (!stored) return stored;
    if (auto hidden = hide_spotlight(ui); !hidden) return hidden;
    // Without an overlay the hint is left out, and arming still succeeds with the shortcut
    // registered and the request stored.
    if (!ui.has(kOverlayLabel)) return {};
    (void)send_overlay(ui, "clear");
    if (auto shown = show_overlay(ui); !shown) return shown;
    if (!send_overlay(ui, "explore-hint", json_text(wire::Json{{"text", kExploreHint}}))) {
        return std::unexpected(std::string("no overlay"));
    }
    return {};
}

Outcome ui_disarm_explore(UiWindows& ui, std::uint64_t context_id) {
    if (auto current = check_context(ui, context_id); !current) return current;
    release_explore_shortcut(ui);
    return ui.session.with([](Session& session) { session.explore_request.reset(); });
}

std::expected<wire::Answer, std::string> ui_show_explore_answer(UiWindows& ui, const ExploreAnswerInputs& in) {
    if (auto current = check_context(ui, in.context_id); !current) return std::unexpected(current.error());
    shell::Window* overlay = ui.window(kOverlayLabel);
    if (overlay == nullptr) return std::unexpected(std::string("no overlay"));
    const auto& rect = in.capture_rect;
    // The overlay is laid over the captured rectangle before anything is drawn, since the same
    // rectangle's corner is the origin for mapping the ring below.
    if (auto placed = place_window(*overlay, rect.x, rect.y, rect.w, rect.h); !placed) {
        return std::unexpected(placed.error());
    }
    const auto& res = in.reply;
    if (auto stored = ui.session.with([&](Session& s) { s.observation.model_size = res.model_size; }); !stored) {
        return std::unexpected(stored.error());
    }
    const ScreenPoint origin{rect.x, rect.y};
    // A model size with a zero side gives no usable scale, so such a reply is handled like one
    // that found nothing.
    const bool sized = res.model_size.width != 0 && res.model_size.height != 0;
    const auto mapped = res.highlight && res.found && sized ? map_box(*res.highlight, in.frame, origin, res.model_size)
                                                            : std::nullopt;
    wire::Answer answer;
    // A reply without a usable highlight is still an answer, not an error: it carries just the
    // model's words, or a fixed sentence if there are none, and no highlight, plan or card is set.
    if (!mapped) {
        answer.say = !res.say.empty() ? res.say : "I cannot identify that control. Point closer to its label and try again.";
        return answer;
    }
    // The highlight and the plan go into the session before the coach card is asked for, because
    // show_coach_for receives nothing but the context id.
    if (auto set = session_set_highlight(ui.session, in.context_id, mapped->ring, origin, mapped->desktop); !set) {
        return std::unexpected(set.error());
    }
    auto cue = session_set_plan(ui.session, in.context_id, res.cue, res.say, "", res.action);
    if (!cue) return std::unexpected(cue.error());
    if (auto coach = show_coach_for(ui, in.context_id); !coach) return std::unexpected(coach.error());
    answer.ok = true;
    answer.say = res.say;
    // Reading highlight here needs no test: mapped has a value only when the reply had one.
    answer.label = res.highlight->label;
    answer.actions = res.actions;
    answer.action = res.action;
    answer.cue = *cue;
    answer.exploration = res.exploration;
    answer.context_id = in.context_id;
    return answer;
}

Outcome ui_explore_result(UiWindows& ui, std::uint64_t context_id, const std::string& request_id,
                          const ExploreOutcome& outcome) {
    if (auto current = check_context(ui, context_id); !current) return current;
    // The shortcut and the pending request are dropped before the outcome is looked at, so a
    // failed round ends the armed state just as a good one does.
    release_explore_shortcut(ui);
    if (auto cleared = ui.session.with([](Session& s) { s.explore_request.reset(); }); !cleared) return cleared;
    // The bar was hidden when Explore was armed. It comes back without taking focus, so the user's
    // own window stays active.
    if (auto shown = show_spotlight(ui, false); !shown) return shown;
    if (!ui.has(kBarLabel)) return std::unexpected(std::string("no spotlight"));
    bool sent = false;
    if (!outcome) {
        (void)send_overlay(ui, "clear");
        sent = send_bar(ui, "explore-error", json_text(wire::Json{{"message", outcome.error()}, {"request_id", request_id}}));
    } else {
        // A JSON value: its keys, and those of the answer inside it, come out in byte order.
        wire::Json payload{{"answer", wire::to_value(*outcome)}, {"request_id", request_id}};
        sent = send_bar(ui, "explore-result", json_text(payload));
    }
    if (!sent) return std::unexpected(std::string("no spotlight"));
    return {};
}

}  // namespace kavri::app
