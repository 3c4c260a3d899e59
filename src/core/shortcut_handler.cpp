/*
 * Matches a pressed global shortcut to its reaction and hands that to the runtime; a shortcut that
 * matches none has no effect.
 */
#include "core/shortcut_handler.hpp"

#include <fmt/format.h>

#include "core/runtime.hpp"

namespace kavri::app {

void on_global_shortcut(Runtime& runtime, const ShortcutReactions& reactions, const shell::Shortcut& shortcut,
                        const shell::ShortcutEvent& event, std::FILE* errors) {
    if (event.state != shell::ShortcutState::Pressed) return;
    if (shortcut == kExplainShortcut) {
        if (!reactions.explore_task) return;
        // The pointer is read before the task is spawned, so the position belongs to the key
        // press. A missing reader becomes an error value and Explore still starts.
        PointerReading where = reactions.pointer_location
                                   ? reactions.pointer_location()
                                   : PointerReading(std::unexpected(std::string("no pointer reader")));
        runtime.spawn(reactions.explore_task(std::move(where)));
    } else if (shortcut == kStopRecordingShortcut) {
        if (reactions.shortcut_stop_task) runtime.spawn(reactions.shortcut_stop_task());
    } else if (shortcut == kBarShortcut) {
        if (!reactions.toggle_bar) return;
        // The toggle is copied into the job, which therefore does not need `reactions` to outlive
        // this call; `errors` must stay open until the job has run.
        runtime.spawn_blocking([toggle = reactions.toggle_bar, errors] {
            if (auto toggled = toggle(); !toggled) {
                fmt::print(errors, "spotlight: {}\n", toggled.error());
                std::fflush(errors);
            }
        });
    }
}

}  // namespace kavri::app
