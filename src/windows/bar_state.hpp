#pragma once

// The bar's open and interaction state: UI-thread closures that move the session's generation
// on (so earlier answers expire) and show or hide the bar with it.
#include <cstdint>
#include <expected>
#include <string>

#include "windows/ui_windows.hpp"

namespace kavri::app {

// Unregisters Alt+E when it is registered; never fails.
void release_explore_shortcut(UiWindows& ui);

Outcome ui_open_bar(UiWindows& ui);
Outcome ui_dismiss_bar(UiWindows& ui);
// The dismiss as the commands and the toggle run it: a failure becomes "dismiss: …" on the
// error stream.
void dismiss_logged(UiWindows& ui);
Outcome ui_toggle_bar(UiWindows& ui);
// The new generation: the context id of the interaction that starts.
std::expected<std::uint64_t, std::string> ui_begin_interaction(UiWindows& ui);
Outcome ui_show_bar(UiWindows& ui, std::uint64_t context_id);
Outcome ui_hide_bar(UiWindows& ui, std::uint64_t context_id);

// The context check every closure of an interaction starts with.
Outcome check_context(UiWindows& ui, std::uint64_t context_id);

}  // namespace kavri::app
