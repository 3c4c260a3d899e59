/*
 * Turns model replies into session state, overlay drawing and the answer for the bar. Each closure
 * that takes the windows first passes its context id to check_context and returns that error
 * before it changes anything. An ask or a step then stores the model size, maps the reply's boxes
 * to the screen, sets the highlight and the plan, and shows the coach last. A step that fails on
 * the way ends the call with its error, and what was stored before it stays in the session.
 */
#include "windows/answer_closures.hpp"

#include <fmt/format.h>

#include "windows/bar_state.hpp"
#include "windows/gesture_closures.hpp"
#include "windows/overlay_window.hpp"

namespace kavri::app {
namespace {

constexpr const char* kDot = " \u00B7 ";

// Used for the log line alone. A missing action, one that is not an object and a kind that is not
// a string all read as "none".
std::string action_kind(const std::optional<wire::Json>& action) {
    if (action && action->is_object()) {
        auto kind = action->find("kind");
        if (kind != action->end() && kind->is_string()) return kind->get<std::string>();
    }
    return "none";
}

Outcome store_model_size(UiWindows& ui, ModelSize size) {
    return ui.session.with([size](Session& session) { session.observation.model_size = size; });
}

}  // namespace

std::string position_line(ScreenRect rect, const Frame& frame, double confidence, double model_seconds) {
    // The scale comes from the widths alone: an image 2880 wide of a screen 1920 wide gives 1.50x.
    // A screen width of zero cannot be divided by and reads as 1.00x.
    const double scale = frame.screen_size[0] == 0 ? 1.0 : frame.image_size.width / frame.screen_size[0];
    return fmt::format("{:.0f},{:.0f} {:.0f}x{:.0f}pt{}{:.2f}x{}conf {:.2f}{}{:.1f}s", rect.x, rect.y, rect.w, rect.h, kDot,
                       scale, kDot, confidence, kDot, model_seconds);
}

std::expected<wire::Answer, std::string> ui_show_ask_answer(UiWindows& ui, const AskOutcome& outcome,
                                                            const Frame& frame, ScreenRect overlay_rect,
                                                            std::uint64_t context_id) {
    if (auto current = check_context(ui, context_id); !current) return std::unexpected(current.error());
    wire::Answer answer;
    // A failed request is not an error of this call: its two texts become the answer, ok is not
    // set, and neither the session nor the overlay is touched.
    if (!outcome) {
        answer.say = outcome.error().text;
        answer.detail = outcome.error().status;
        return answer;
    }
    const learning::GroundRes& res = *outcome;
    // The window the answer's actions are checked against, so that a refused or unchecked
    // action can be read beside its question.
    const auto seen = session_snapshot(ui.session, context_id);
    const std::string window = seen && seen->window ? fmt::format("{:#x}", seen->window->id) : "none";
    fmt::print(ui.errors, "ask: found={} label={} action={} follow-ups={} window={}\n", res.found, res.label,
               action_kind(res.action), res.actions.size(), window);
    std::fflush(ui.errors);
    // Stored before the found and not-found paths part, so the observation has the size in both
    // cases.
    if (auto stored = store_model_size(ui, res.model_size); !stored) return std::unexpected(stored.error());

    const ScreenPoint origin{overlay_rect.x, overlay_rect.y};
    // A box that maps to no finite rectangle is treated as no highlight: it is never drawn.
    const auto mapped = res.highlight ? map_box(*res.highlight, frame, origin, res.model_size) : std::nullopt;
    // Reached both when the reply has no highlight and when its box could not be mapped.
    // Rejections come before the model's own words; the detail then lists every rule, joined by
    // commas, but gives the reason of the first one only.
    if (!mapped) {
        if (!res.rejected.empty()) {
            std::string rules;
            for (const auto& rejection : res.rejected) rules += (rules.empty() ? "" : ", ") + rejection.rule;
            answer.say = "I can see it, but that is not something I can highlight.";
            answer.detail = fmt::format("{} \u2014 {}", rules, res.rejected.front().reason);
            return answer;
        }
        // The first text that is not empty wins: say, then note, then the fixed sentence.
        answer.say = !res.say.empty() ? res.say : !res.note.empty() ? res.note : "I cannot see that on screen.";
        answer.detail = fmt::format("not found{}{:.1f}s", kDot, res.timing.total_s);
        answer.actions = res.actions;
        answer.next_step = res.next_step;
        return answer;
    }
    // The ring and the overlay's origin are stored together because ui_ring_again reads both back
    // from the session to draw the same highlight later.
    if (auto set = session_set_highlight(ui.session, context_id, mapped->ring, origin, mapped->desktop); !set) {
        return std::unexpected(set.error());
    }
    auto also = map_boxes_to_screen(res.also, frame, origin, res.model_size);
    if (auto stored = ui.session.with([&](Session& s) { s.observation.also = std::move(also); }); !stored) {
        return std::unexpected(stored.error());
    }
    auto cue = session_set_plan(ui.session, context_id, res.cue, res.say, "", res.action);
    if (!cue) return std::unexpected(cue.error());
    if (auto shown = show_overlay(ui); !shown) return std::unexpected(shown.error());
    if (auto coach = show_coach_for(ui, context_id); !coach) return std::unexpected(coach.error());

    // Set only after every step above has succeeded. A mapped box exists only if res.highlight
    // does, so the dereferences below are valid.
    answer.ok = true;
    answer.say = !res.say.empty() ? res.say : fmt::format("Here: {}", res.highlight->label);
    answer.detail = position_line(mapped->desktop, frame, res.confidence, res.timing.model_s);
    answer.label = !res.label.empty() ? res.label : res.highlight->label;
    answer.actions = res.actions;
    answer.action = res.action;
    answer.context_id = context_id;
    answer.cue = *cue;
    answer.exploration = res.exploration;
    answer.next_step = res.next_step;
    return answer;
}

// Stores and draws a single ring, with no plan, coach or model size. A ring that is not finite
// counts as success and leaves the session as it was. The result of sending the ring is ignored,
// so only the steps before it can fail the call.
Outcome ui_early_rings(UiWindows& ui, const Ring& ring, ScreenRect overlay_rect, ScreenRect ring_rect,
                       std::uint64_t context_id) {
    if (auto current = check_context(ui, context_id); !current) return current;
    if (!is_finite(ring)) return {};  // never drawn, never stored
    const ScreenPoint origin{overlay_rect.x, overlay_rect.y};
    if (auto set = session_set_highlight(ui.session, context_id, ring, origin, ring_rect); !set) return set;
    if (auto shown = map_overlay(ui); !shown) return shown;
    (void)send_overlay(ui, "rings", wire::to_text(std::vector<Ring>{ring}));
    raise_overlay(ui);
    return {};
}

// Draws the stored highlight again from the session snapshot alone, without a new reply. Here a
// ring that cannot be sent is an error, unlike in the other closures, which ignore the result of
// sending.
Outcome ui_ring_again(UiWindows& ui, std::uint64_t context_id) {
    if (auto current = check_context(ui, context_id); !current) return current;
    auto snapshot = session_snapshot(ui.session, context_id);
    if (!snapshot) return std::unexpected(snapshot.error());
    if (!snapshot->highlight || !is_finite(*snapshot->highlight)) {
        return std::unexpected(std::string("There is no highlight for that observation."));
    }
    shell::Window* overlay = ui.window(kOverlayLabel);
    if (overlay == nullptr) return std::unexpected(std::string("no overlay window"));
    if (auto shown = show_overlay(ui); !shown) return shown;
    if (auto through = overlay->set_ignore_cursor_events(true); !through) return through;
    // Casting a double outside the range of int is undefined, so the value is clamped first and
    // NaN becomes 0. Halves move away from zero: 12.5 gives 13 and -12.5 gives -13.
    const auto round_px = [](double v) -> int {
        if (std::isnan(v)) return 0;
        const double r = std::round(v);
        return r <= INT32_MIN ? INT32_MIN : r >= INT32_MAX ? INT32_MAX : static_cast<int>(r);
    };
    const auto& origin = snapshot->overlay_origin;
    // The ring's coordinates are relative to the origin it was stored with, so the overlay must be
    // moved back there or the ring would appear in the wrong place.
    if (auto moved = overlay->set_position({round_px(origin.x), round_px(origin.y)}); !moved) return moved;
    if (!send_overlay(ui, "ring", wire::to_text(*snapshot->highlight))) {
        return std::unexpected(std::string("no overlay window"));
    }
    return show_coach_for(ui, context_id);
}

// Unlike an ask, a step with no ring to draw is still a full answer: the highlight and the overlay
// are left out, but the plan, the coach and ok follow. All rings are sent to the overlay, while
// only the first becomes the session's highlight.
std::expected<wire::Answer, std::string> ui_show_step_answer(UiWindows& ui, const StepInputs& step) {
    const auto& res = step.reply;
    if (auto current = check_context(ui, step.context_id); !current) return std::unexpected(current.error());
    fmt::print(ui.errors, "step: {} {}/{} previous_complete={} rings={} verify={}\n", step.course_id,
               res.current_step, res.step_count, res.previous_complete, res.highlights.size(), res.verify);
    std::fflush(ui.errors);
    // The step itself is shown all the same; the lost progress is said in the bar with it.
    std::optional<std::string> unsaved;
    // Done before the session and window steps below, so their failure does not cost the progress.
    // Null progress or an unset callback skips the saving and leaves unsaved empty.
    if (!res.progress.is_null() && ui.save_progress) {
        if (auto saved = ui.save_progress(step.course_id, res.progress); !saved) unsaved = saved.error();
    }
    if (auto stored = store_model_size(ui, res.model_size); !stored) return std::unexpected(stored.error());
    const ScreenPoint origin{step.overlay_rect.x, step.overlay_rect.y};
    const auto rings = map_boxes_to_screen(res.highlights, step.frame, origin, res.model_size);
    if (!rings.empty()) {
        const Ring& first = rings.front();
        // Rings are relative to the overlay, so the origin is added back: a ring at x 100 on an
        // overlay at x 1920 lies at desktop x 2020.
        const ScreenRect desktop{first.x + origin.x, first.y + origin.y, first.w, first.h};
        if (auto set = session_set_highlight(ui.session, step.context_id, first, origin, desktop); !set) {
            return std::unexpected(set.error());
        }
        if (auto shown = show_overlay(ui); !shown) return std::unexpected(shown.error());
        (void)send_overlay(ui, "rings", wire::to_text(rings));
    }
    auto cue = session_set_plan(ui.session, step.context_id, res.cue, res.say, res.verify, res.action);
    if (!cue) return std::unexpected(cue.error());
    if (auto coach = show_coach_for(ui, step.context_id); !coach) return std::unexpected(coach.error());

    wire::Answer answer;
    answer.ok = true;
    answer.say = res.say;
    answer.detail = fmt::format("{}{}{:.1f}s", res.observed, kDot, res.timing.model_s);
    // Taken from the reply and not from the mapped rings, so the label is filled in even when
    // there is nothing to draw.
    answer.label = res.highlights.empty() ? "" : res.highlights.front().label;
    answer.actions = res.actions;
    answer.action = res.action;
    answer.verify = res.verify;
    answer.step = res.current_step;
    answer.total = res.step_count;
    answer.done = res.done_count;
    answer.complete = res.lesson_complete;
    answer.context_id = step.context_id;
    answer.cue = *cue;
    answer.lesson_step = res.lesson_step;
    answer.unsaved = std::move(unsaved);
    return answer;
}

// Ends the checked interaction's part by beginning a new one. The old id serves only for the first
// check; the highlight, the coach and the returned result use the new id, which the caller needs
// for any follow-up.
std::expected<learning::CheckResult, std::string> ui_show_check_result(UiWindows& ui, const CheckInputs& check) {
    if (auto current = check_context(ui, check.context_id); !current) return std::unexpected(current.error());
    const auto& verdict = check.verdict;
    const std::string expected = check.pending ? check.pending->cue.expected : "";
    const auto status = learning::reported_status(verdict.status, expected, verdict.evidence);
    auto next = ui_begin_interaction(ui);  // already on the UI thread: runs at once
    if (!next) return std::unexpected(next.error());
    auto installed = ui.session.with([&](Session& session) {
        // Built from scratch and moved in whole, so fields not set here fall back to their
        // defaults and nothing of the previous observation lingers.
        Observation observation;
        observation.frame = check.new_frame;
        observation.window = check.target_window;
        observation.scope = check.scope;
        observation.image = check.before_image;
        observation.overlay_origin = check.overlay_origin;
        observation.guidance = check.pending;
        observation.model_size = verdict.model_size;
        session.observation = std::move(observation);
    });
    if (!installed) return std::unexpected(installed.error());
    // A model size with a zero side gives no scale for the box, so the highlight is skipped, as is
    // a box that map_box cannot place. The verdict is returned all the same.
    if (verdict.highlight && verdict.model_size.width != 0 && verdict.model_size.height != 0) {
        const ScreenPoint origin{check.recapture_rect.x, check.recapture_rect.y};
        if (auto mapped = map_box(*verdict.highlight, check.new_frame, origin, verdict.model_size)) {
            if (auto set = session_set_highlight(ui.session, *next, mapped->ring, origin, mapped->desktop); !set) {
                return std::unexpected(set.error());
            }
            if (auto coach = show_coach_for(ui, *next); !coach) return std::unexpected(coach.error());
        }
    }
    return learning::CheckResult{status, verdict.feedback, verdict.evidence, verdict.next_hint, *next};
}

}  // namespace kavri::app
