#pragma once

// The UI-thread closures of Explore: arming Alt+E with its hint, disarming, the answer's ring and
// card, and the result sent to the bar.
#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "windows/ui_windows.hpp"
#include "learning/records.hpp"
#include "wire/answer.hpp"

namespace kavri::app {

inline constexpr std::string_view kExploreHint =
    "Point at a control \u00B7 Option/Alt+E to explain \u00B7 Option/Alt+N to cancel";

Outcome ui_arm_explore(UiWindows& ui, const ExploreRequest& request, std::uint64_t context_id);
Outcome ui_disarm_explore(UiWindows& ui, std::uint64_t context_id);

struct ExploreAnswerInputs {
    learning::GroundRes reply;
    Frame frame;
    ScreenRect capture_rect;
    std::uint64_t context_id = 0;
};
std::expected<wire::Answer, std::string> ui_show_explore_answer(UiWindows& ui, const ExploreAnswerInputs& inputs);

using ExploreOutcome = std::expected<wire::Answer, std::string>;
Outcome ui_explore_result(UiWindows& ui, std::uint64_t context_id, const std::string& request_id,
                          const ExploreOutcome& outcome);

}  // namespace kavri::app
