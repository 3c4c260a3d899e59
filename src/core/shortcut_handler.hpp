#pragma once

#include <asio/awaitable.hpp>
#include <cstdio>
#include <expected>
#include <functional>
#include <string>

#include "shell/shortcuts.hpp"

namespace kavri::app {

class Runtime;

inline constexpr shell::Shortcut kBarShortcut{shell::kAlt, shell::Key::N};
inline constexpr shell::Shortcut kExplainShortcut{shell::kAlt, shell::Key::E};
inline constexpr shell::Shortcut kStopRecordingShortcut{shell::kShift | shell::kSuper, shell::Key::Escape};

struct PointerPosition {
    double x = 0, y = 0;
};
using PointerReading = std::expected<PointerPosition, std::string>;

// What the shortcuts set going. Each is installed by the module that owns it; a shortcut whose
// reaction is not installed does nothing.
struct ShortcutReactions {
    // Blocking: runs the bar toggle on the UI thread and waits for it.
    std::function<std::expected<void, std::string>()> toggle_bar;
    std::function<PointerReading()> pointer_location;
    std::function<asio::awaitable<void>(PointerReading)> explore_task;
    std::function<asio::awaitable<void>()> shortcut_stop_task;
};

// The one handler of every registered shortcut. Reacts to presses only and never does the work
// itself: the bar toggle goes to the blocking pool, Explore and the recording stop become tasks.
void on_global_shortcut(Runtime& runtime, const ShortcutReactions& reactions, const shell::Shortcut& shortcut,
                        const shell::ShortcutEvent& event, std::FILE* errors = stderr);

}  // namespace kavri::app
