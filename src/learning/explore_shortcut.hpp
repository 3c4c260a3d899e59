#pragma once
// Alt+E is registered only while Explore is armed; every end of an interaction releases it here.
#include "shell/shortcuts.hpp"

namespace kavri::learning {

// Unregisters Alt+E when the registrar has it; never fails.
void release_explore_shortcut(shell::Shortcuts& shortcuts);

}  // namespace kavri::learning
