#pragma once

// The plan commands' window work: the bar and overlay closures, each run on the UI thread.
#include "windows/ui_windows.hpp"
#include "interaction/plan_commands.hpp"

namespace kavri::app {

interaction::PlanUi plan_ui(UiWindows& ui);

}  // namespace kavri::app
