#include "learning/explore_shortcut.hpp"

#include "core/shortcut_handler.hpp"

namespace kavri::learning {

void release_explore_shortcut(shell::Shortcuts& shortcuts) {
    if (!shortcuts.is_registered(app::kExplainShortcut)) return;
    (void)shortcuts.unregister(app::kExplainShortcut);  // nothing to do about a refusal
}

}  // namespace kavri::learning
