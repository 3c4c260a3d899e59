#pragma once

// UI-thread closures around captures and actions: they clear the overlay, step the bar aside and
// animate what is about to be done. Each belongs to one interaction and does nothing once its
// context has expired.
#include <cstdint>

#include "windows/ui_windows.hpp"
#include "wire/overlay.hpp"

namespace kavri::app {

Outcome ui_observation_clear(UiWindows& ui, std::uint64_t context_id);
// The observation's clear and the bar's hide at once, before the capture.
Outcome ui_hide_for_capture(UiWindows& ui, std::uint64_t context_id);
// Puts the cleared overlay back once the capture is taken.
Outcome ui_observation_taken(UiWindows& ui, std::uint64_t context_id);
Outcome ui_check_clear(UiWindows& ui, std::uint64_t context_id);
Outcome ui_plan_clear(UiWindows& ui, std::uint64_t context_id);
Outcome ui_clear_and_hide(UiWindows& ui, std::uint64_t context_id);
Outcome ui_act(UiWindows& ui, std::uint64_t context_id, const wire::LiveGesture& gesture);
Outcome ui_acting(UiWindows& ui, std::uint64_t context_id);
Outcome ui_finish_act(UiWindows& ui, std::uint64_t context_id);
Outcome ui_preview_act(UiWindows& ui, std::uint64_t context_id, const wire::Gesture& gesture);
Outcome ui_act_done(UiWindows& ui, std::uint64_t context_id);

// The coach card of the context, when the coaching module installed it.
Outcome show_coach_for(UiWindows& ui, std::uint64_t context_id);

}  // namespace kavri::app
