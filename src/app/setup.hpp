#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace kavri::app {

// A capture target as the setup hook needs it: its desktop bounds and whether it is the primary display.
struct TargetPlace {
    double x = 0, y = 0, w = 0, h = 0;
    bool primary = false;
};

struct SetupParts {
    std::function<std::vector<TargetPlace>()> capture_targets;
    bool ring = false;  // `--ring` was given
    // Waits until the overlay page listens for events (bounded); the self-test's ring is sent after it.
    std::function<void()> wait_overlay_page;
    // The background jobs of a normal run, each started once their modules exist.
    std::function<void()> start_legacy_cleanup;
    std::function<void()> spawn_update_watch;
};

// The first primary entry of the list, or none.
std::optional<TargetPlace> find_primary_target(std::vector<TargetPlace> targets);

// UI thread, once: readies the bar and the overlay (click-through, unfocusable, topmost, over the
// primary display, shown), then starts the `--ring` self-test or the background jobs.
std::expected<void, std::string> setup(shell::App& app, const SetupParts& parts);

// On a thread of its own: waits 0.7 s, sends the test ring to every window, waits 5 s and ends
// the program with exit code 0.
void ring_self_test(shell::App& app, double width, double height);

}  // namespace kavri::app
