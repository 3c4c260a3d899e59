#pragma once

// The UI-thread ends of the bar's answers: each records in the session what the follow-ups need,
// draws on the overlay and builds the reply for the bar.
#include <cstdint>
#include <expected>
#include <string>

#include "windows/ui_windows.hpp"
#include "learning/records.hpp"
#include "wire/answer.hpp"

namespace kavri::app {

// A failed service request as the bar shows it: the user's sentence and the short status line.
struct RequestFailure {
    std::string text;
    std::string status;
};

using AskOutcome = std::expected<learning::GroundRes, RequestFailure>;

std::expected<wire::Answer, std::string> ui_show_ask_answer(UiWindows& ui, const AskOutcome& outcome,
                                                            const Frame& frame, ScreenRect overlay_rect,
                                                            std::uint64_t context_id);

Outcome ui_early_rings(UiWindows& ui, const Ring& ring, ScreenRect overlay_rect, ScreenRect ring_rect,
                       std::uint64_t context_id);

Outcome ui_ring_again(UiWindows& ui, std::uint64_t context_id);

// The course step's answer.
struct StepInputs {
    std::string course_id;
    learning::TeachRes reply;
    Frame frame;
    ScreenRect overlay_rect;
    std::uint64_t context_id = 0;
};
std::expected<wire::Answer, std::string> ui_show_step_answer(UiWindows& ui, const StepInputs& step);

// The attempt check's result: a new interaction carrying the checked observation over.
struct CheckInputs {
    std::optional<WindowFacts> target_window;
    std::optional<Guidance> pending;
    std::optional<Target> scope;
    std::shared_ptr<const std::vector<std::uint8_t>> before_image;
    ScreenPoint overlay_origin;
    Frame new_frame;
    ScreenRect recapture_rect;
    learning::Checked verdict;
    std::uint64_t context_id = 0;
};
std::expected<learning::CheckResult, std::string> ui_show_check_result(UiWindows& ui, const CheckInputs& check);

// "412,230 96x28pt · 1.50x · conf 0.87 · 2.3s"
std::string position_line(ScreenRect rect, const Frame& frame, double confidence, double model_seconds);

}  // namespace kavri::app
