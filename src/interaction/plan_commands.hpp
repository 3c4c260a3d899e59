#pragma once
// Previewing and performing the pending plan of an observation, behind the operation gate.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/session.hpp"
#include "capture/checks.hpp"
#include "interaction/executor.hpp"
#include "interaction/gate.hpp"
#include "wire/overlay.hpp"

namespace kavri::interaction {

using UiResult = std::expected<void, std::string>;

// The bar and overlay closures, each run on the UI thread by whoever provides them (they
// confirm the context id themselves and answer its sentence when it expired).
struct PlanUi {
    std::function<UiResult(std::uint64_t)> clear_and_hide;
    std::function<UiResult(std::uint64_t)> plan_clear;
    std::function<UiResult(std::uint64_t)> hide_bar;
    std::function<UiResult(std::uint64_t, const wire::LiveGesture&)> act;
    std::function<UiResult(std::uint64_t)> acting;
    std::function<UiResult(std::uint64_t)> finish_act;
    std::function<UiResult(std::uint64_t, const wire::Gesture&)> preview_act;
    std::function<UiResult(std::uint64_t)> act_done;
    std::function<UiResult(std::uint64_t)> show_bar;
    // "acting" with a payload straight to the overlay; failures are ignored.
    std::function<void(bool)> emit_acting;
    // Off the UI thread: returns once the overlay's clears are off the screen over the desktop
    // rectangle (the whole overlay when none), bounded, so that a capture does not see the
    // program's own drawing; false when its drawing may still be there. None: nothing to wait for.
    std::function<bool(std::optional<capture::ScreenRect>)> await_cleared;
};

// What the plan commands run on. They block their thread for the whole command (about 1.7 s
// for a click, 3 s for a drag); callers run them on the blocking pool.
struct PlanDesk {
    SessionState* session = nullptr;
    OperationGate* gate = nullptr;
    PlanUi ui;
    capture::Desktop desktop;
    std::shared_ptr<platform::Input> input;
    std::function<void(std::chrono::milliseconds)> sleep;  // plain sleeps unless replaced
};

std::expected<std::string, std::string> perform_plan(const PlanDesk& desk, const wire::Plan& plan,
                                                     const std::optional<wire::Target>& scope,
                                                     std::uint64_t context_id);
std::expected<void, std::string> preview_plan(const PlanDesk& desk, std::uint64_t context_id);

std::expected<void, std::string> prepare_to_act(const PlanDesk& desk, const Observation& observation,
                                                std::uint64_t context_id, std::vector<capture::Point> aim_points);
std::expected<void, std::string> plan_matches(const Observation& observation, const wire::Plan& plan);

struct GestureAim {
    wire::Gesture gesture;
    std::vector<capture::Point> aim_points;  // desktop coordinates
};
std::expected<GestureAim, std::string> gesture_for_observation(const Observation& observation);

std::string ask_again_error();

// The target centre, then 16 points on the way to the destination centre when there is one.
std::vector<capture::Point> aim_points_for(const wire::Plan& plan, const wire::Frame& frame, wire::PixelSize model_size);

// The executor's desk for this plan desk: the observation accessors over the session.
ActionDesk action_desk(const PlanDesk& desk);

}  // namespace kavri::interaction
