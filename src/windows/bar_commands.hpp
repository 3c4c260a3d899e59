#pragma once

#include <cstdio>

#include "windows/ui_windows.hpp"
#include "interaction/gate.hpp"

namespace kavri::app {

class CommandTable;

// The bar's synchronous commands: open_spotlight, dismiss, show_library, resize_spotlight,
// drag_spotlight, start_explore and ring_again. They run on the UI thread inside the dispatcher.
void add_bar_commands(CommandTable& table, UiWindows& ui, interaction::OperationGate& gate);

}  // namespace kavri::app
