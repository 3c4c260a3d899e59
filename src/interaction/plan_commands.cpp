/*
 * Turns the pending plan of an observation into a drawn preview or into real input, blocking the
 * calling thread and holding the operation gate meanwhile. Both commands take a session snapshot
 * for the context id, derive aim points from it and pass through prepare_to_act, which clears
 * earlier drawing, hides the bar and checks the screen against the observed frame. Performing goes
 * through it twice, before and after showing the gesture, and then hands over to run_action. The
 * context id is checked repeatedly because the pauses leave time for it to expire.
 */
#include "interaction/plan_commands.hpp"

#include <cmath>
#include <thread>

#include "capture/capture_target.hpp"

namespace kavri::interaction {
namespace {

using namespace std::chrono_literals;
using capture::Point;

constexpr std::uint64_t travel_ms = 620;

std::unexpected<std::string> refuse(std::string text) { return std::unexpected(std::move(text)); }

void pause(const PlanDesk& desk, std::chrono::milliseconds duration) {
    if (desk.sleep) desk.sleep(duration);
    else std::this_thread::sleep_for(duration);
}

// The result points into what the observation holds, so it must not outlive it. Null covers both
// missing guidance and guidance without a plan.
const wire::Plan* pending_plan(const Observation& o) {
    return o.guidance && o.guidance->plan ? &*o.guidance->plan : nullptr;
}

std::optional<capture::TargetWindow> remembered_window(const Observation& o) { return o.window; }

Point centre_of(const wire::Box& box, const wire::Frame& frame, wire::PixelSize model_size) {
    return capture::centre(capture::box_to_desktop(box, frame, model_size));
}

// The overlay counts from its own origin: with an origin at x = -1920, desktop x = -1820 becomes
// 100.
Point on_overlay(Point desktop, const ScreenPoint& origin) { return {desktop.x - origin.x, desktop.y - origin.y}; }

}  // namespace

std::string ask_again_error() { return "Ask again before acting."; }

std::vector<Point> aim_points_for(const wire::Plan& plan, const wire::Frame& frame, wire::PixelSize model_size) {
    const Point t = centre_of(plan.target, frame, model_size);
    std::vector<Point> points{t};
    if (plan.to) {
        const Point d = centre_of(*plan.to, frame, model_size);
        for (int i = 1; i <= 16; ++i) {
            // A sixteenth is exact in binary, so the last factor is exactly 1 and the path ends at
            // the destination centre. From x = 100 to x = 260 the points are 110, 120 and so on up
            // to 260. Callers rely on this order: front() is the target and back() the
            // destination.
            const double f = i * 0.0625;
            points.push_back({t.x + (d.x - t.x) * f, t.y + (d.y - t.y) * f});
        }
    }
    return points;
}

ActionDesk action_desk(const PlanDesk& desk) {
    ActionDesk action;
    action.desktop = desk.desktop;
    action.input = desk.input;
    action.sleep = desk.sleep;
    action.overlay_off = desk.ui.await_cleared;
    // The closures below keep this bare pointer, so the session must outlive the returned desk.
    SessionState* session = desk.session;
    action.observation.check_current = [session](std::uint64_t id) -> std::expected<void, std::string> {
        auto snapshot = session_snapshot(*session, id);
        if (!snapshot) return refuse(snapshot.error());
        return {};
    };
    action.observation.clear_plan = [session](std::uint64_t id) { return session_clear_plan(*session, id); };
    return action;
}

std::expected<void, std::string> plan_matches(const Observation& observation, const wire::Plan& plan) {
    const wire::Plan* pending = pending_plan(observation);
    if (!pending) return refuse("That action has expired. Ask again to refresh the target.");
    if (!wire::same_action(*pending, plan)) return refuse("That action does not match this observation. Ask again.");
    return {};
}

std::expected<GestureAim, std::string> gesture_for_observation(const Observation& o) {
    const wire::Plan* plan = pending_plan(o);
    if (!plan) return refuse("There is no gesture for this observation. Ask for a specific action.");
    if (!o.frame || !o.model_size) return refuse("Ask again to refresh the screen.");
    // Refused before the size reaches the box mapping; a coordinate that still comes out infinite
    // or not a number is caught after the points are computed.
    if (o.model_size->width == 0 || o.model_size->height == 0) return refuse("Invalid observation dimensions.");
    GestureAim result;
    result.aim_points = aim_points_for(*plan, *o.frame, *o.model_size);
    for (const Point& p : result.aim_points)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return refuse("The gesture coordinates are invalid.");
    result.gesture.kind = plan->kind;
    // The gesture is in overlay coordinates, while aim_points stay in desktop coordinates for the
    // screen check in prepare_to_act. Without a destination, `to` stays unset.
    result.gesture.from = on_overlay(result.aim_points.front(), o.overlay_origin);
    if (plan->to) result.gesture.to = on_overlay(result.aim_points.back(), o.overlay_origin);
    result.gesture.travel = travel_ms;
    result.gesture.preview = true;
    result.gesture.amount = plan->amount;
    return result;
}

std::expected<void, std::string> prepare_to_act(const PlanDesk& desk, const Observation& o, std::uint64_t context_id,
                                                std::vector<Point> aim_points) {
    if (auto cleared = desk.ui.plan_clear(context_id); !cleared) return cleared;
    // Both are dereferenced for the capture check below. The preview path has tested only the
    // frame by now, not the scope.
    if (!o.scope || !o.frame) return refuse(ask_again_error());
    if (auto hidden = desk.ui.hide_bar(context_id); !hidden) return hidden;
    pause(desk, capture::hidden_before_capture);
    // The gesture drawn before this clear must be off the screen before the pictures that the
    // action compares are taken.
    if (desk.ui.await_cleared) (void)desk.ui.await_cleared(std::nullopt);
    // The context is checked on both sides of the capture: before it, because hiding and waiting
    // took time, and after it, because the context can expire while the capture runs.
    if (auto current = session_snapshot(*desk.session, context_id); !current) return refuse(current.error());
    if (auto checked = capture::capture_for_action(desk.desktop, remembered_window(o), aim_points, *o.scope, *o.frame);
        !checked)
        return checked;
    if (auto current = session_snapshot(*desk.session, context_id); !current) return refuse(current.error());
    return {};
}

namespace {

// Steps 9 to 14 of performing: the gesture, the checks again, then the input.
std::expected<std::string, std::string> act(const PlanDesk& desk, const Observation& o, const wire::Plan& plan,
                                            std::uint64_t context_id) {
    const std::vector<Point> aims = aim_points_for(plan, *o.frame, *o.model_size);
    if (auto ready = prepare_to_act(desk, o, context_id, aims); !ready) return refuse(ready.error());
    wire::LiveGesture gesture;
    gesture.kind = std::string(wire::name_of(plan.kind));
    gesture.from = on_overlay(aims.front(), o.overlay_origin);
    if (plan.to) gesture.to = on_overlay(aims.back(), o.overlay_origin);
    gesture.travel = travel_ms;
    if (auto shown = desk.ui.act(context_id, gesture); !shown) return refuse(shown.error());
    // Both waits outlast the gesture's travel of 620: a drag gets twice that, and other kinds keep
    // 180 ms after it.
    pause(desk, plan.kind == wire::Act::drag ? 1240ms : 800ms);
    // The screen may have changed while the gesture was showing, and the gesture itself must be
    // gone before the action's pictures are taken, so the whole preparation runs again with the
    // same aim points.
    if (auto ready = prepare_to_act(desk, o, context_id, aims); !ready) return refuse(ready.error());
    if (auto acting = desk.ui.acting(context_id); !acting) return refuse(acting.error());
    ActionInputs inputs{plan, *o.scope, *o.frame, *o.model_size, context_id};
    auto outcome = run_action(action_desk(desk), std::move(inputs));
    if (!outcome) return refuse(outcome.error());
    // An unchanged picture is not reported as a failure, since the input has already gone out; the
    // caller gets a success text with a warning instead.
    if (outcome->changed) return outcome->message;
    return outcome->message + "; input was sent, but the result is unverified. Check your attempt before continuing.";
}

}  // namespace

std::expected<std::string, std::string> perform_plan(const PlanDesk& desk, const wire::Plan& plan,
                                                     const std::optional<wire::Target>& scope,
                                                     std::uint64_t context_id) {
    auto entered = desk.gate->try_enter();
    if (!entered) return refuse(entered.error());
    // Moving the guard empties the one inside `entered`, so the gate has a single owner. Every
    // early return below releases it through the destructor.
    GateGuard guard = std::move(*entered);

    auto o = session_snapshot(*desk.session, context_id);
    if (!o) return refuse(o.error());
    if (auto matches = plan_matches(*o, plan); !matches) return refuse(matches.error());
    // Checked before the bar is hidden, so a text that is too long is refused without disturbing
    // the screen.
    if (auto allowed = typable(plan); !allowed) return refuse(allowed.error());
    if (!o->frame || !o->model_size || !o->scope) return refuse(ask_again_error());
    // A caller that passes no scope skips this comparison, and the observation's own scope is used
    // either way.
    if (scope && !(scope->kind == o->scope->kind && scope->id == o->scope->id))
        return refuse("The capture scope changed. Ask again before acting.");
    if (auto hidden = desk.ui.clear_and_hide(context_id); !hidden) return refuse(hidden.error());
    pause(desk, 160ms);

    // The result is kept rather than returned at once, so that the overlay and bar are finished
    // after a failure as well as after a success.
    auto result = act(desk, *o, plan, context_id);

    if (desk.ui.emit_acting) desk.ui.emit_acting(false);
    (void)desk.ui.finish_act(context_id);
    // The gate opens only after finish_act, so another operation cannot start while this one is
    // still restoring the display.
    guard.leave();
    return result;
}

std::expected<void, std::string> preview_plan(const PlanDesk& desk, std::uint64_t context_id) {
    auto entered = desk.gate->try_enter();
    if (!entered) return refuse(entered.error());
    GateGuard guard = std::move(*entered);

    auto o = session_snapshot(*desk.session, context_id);
    if (!o) return refuse(o.error());
    auto aimed = gesture_for_observation(*o);
    if (!aimed) return refuse(aimed.error());

    // Each step runs only if the one before it succeeded, and the first failure becomes the reply.
    // No input is sent on this path; the pause keeps the gesture visible before act_done.
    std::expected<void, std::string> result = prepare_to_act(desk, *o, context_id, aimed->aim_points);
    if (result) result = desk.ui.preview_act(context_id, aimed->gesture);
    if (result) {
        pause(desk, 2040ms);
        result = desk.ui.act_done(context_id);
    }
    (void)desk.ui.show_bar(context_id);
    // The bar has been asked to return whatever the result was, and that call's own failure does
    // not replace the preview's result.
    guard.leave();
    return result;
}

}  // namespace kavri::interaction
