#pragma once

// The coaching commands wired to the running program: the bar's questions, course steps,
// attempt checks and course cards, Explore on Alt+E, and the coach card with its pointer loop.
#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "windows/answer_closures.hpp"
#include "core/runtime.hpp"
#include "core/shortcut_handler.hpp"
#include "windows/ui_windows.hpp"
#include "capture/desktop.hpp"
#include "interaction/gate.hpp"
#include "learning/ask.hpp"
#include "learning/check_attempt.hpp"
#include "learning/coach.hpp"
#include "learning/explore.hpp"
#include "learning/observe.hpp"
#include "learning/progress.hpp"
#include "learning/step.hpp"
#include "platform/pointer.hpp"

namespace kavri::auth {
class Auth;
}

namespace kavri::app {

class CommandTable;

struct CoachingParts {
    UiWindows& ui;
    interaction::OperationGate& gate;
    auth::Auth& auth;
    Runtime& runtime;
    capture::Desktop desktop;
    platform::Pointer& pointer;
    learning::ProgressPlace progress;
};

// The request failure as the bar shows it.
RequestFailure request_failure(const service::ServiceError& error);

// Holds the ports of every coaching operation for the life of the process; the commands and
// tasks borrow them. Creating it installs the coach card and the progress writer on the bar
// closures.
class Coaching {
public:
    explicit Coaching(CoachingParts parts);
    Coaching(const Coaching&) = delete;
    Coaching& operator=(const Coaching&) = delete;

    const learning::AskPorts& ask_ports() const { return ask_; }
    const learning::StepPorts& step_ports() const { return step_; }
    const learning::CheckPorts& check_ports() const { return check_; }
    const learning::ExplorePorts& explore_ports() const { return explore_; }
    const CoachingParts& parts() const { return parts_; }

    // The coach card of a context (UI thread).
    Outcome show_coach(std::uint64_t context_id);

private:
    // The prologue that ask and step share, each piece written once.
    asio::awaitable<std::expected<learning::Begun, std::string>> begin_interaction(Target scope);
    std::expected<learning::Begun, std::string> begin_here(Target scope);  // UI thread
    bool overlay_exists();
    asio::awaitable<std::expected<capture::Capture, std::string>> observe(Target scope, std::uint64_t context_id,
                                                                          std::optional<WindowFacts> preset,
                                                                          std::optional<learning::Hidden> hidden);
    void place_overlay(ScreenRect rect);

    // Small UI-thread and blocking-pool hops.
    asio::awaitable<learning::Done> on_ui(Outcome (*closure)(UiWindows&, std::uint64_t), std::uint64_t context_id);
    // A hide on the UI thread, answered with the moment it went to the display server.
    asio::awaitable<learning::Hidden> hide_on_ui(Outcome (*closure)(UiWindows&, std::uint64_t), std::uint64_t context_id);
    asio::awaitable<void> sleep(std::chrono::milliseconds duration);
    asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point deadline);
    asio::awaitable<void> show_bar(std::uint64_t context_id);
    // The bar and the cleared overlay, back after an observation's capture.
    asio::awaitable<void> show_after_capture(std::uint64_t context_id);
    asio::awaitable<void> explore_result(std::uint64_t context_id, std::string request_id,
                                         learning::ExploreOutcome outcome);
    bool current(std::uint64_t context_id);
    void early_ring(const wire::Early& early, const Frame& frame, ScreenRect overlay_rect, std::uint64_t context_id);

    learning::AskPorts make_ask();
    learning::StepPorts make_step();
    learning::CheckPorts make_check();
    learning::ExplorePorts make_explore();
    learning::ObservePorts make_observe();
    learning::PointerPorts make_pointer();
    void start_loop(std::uint64_t generation, std::uint64_t context_id, ScreenPoint origin);

    CoachingParts parts_;
    learning::ObservePorts observe_;
    learning::PointerPorts pointer_;
    learning::AskPorts ask_;
    learning::StepPorts step_;
    learning::CheckPorts check_;
    learning::ExplorePorts explore_;
};

// ask, step, check_attempt, course_card and course_outline, each a task of its own.
void add_coaching_commands(CommandTable& table, Coaching& coaching);

// Alt+E: the pointer read when the key went down, and the Explore task.
void add_explore_reactions(ShortcutReactions& reactions, Coaching& coaching);

}  // namespace kavri::app
