/*
 * Turns the displays reported by `platform::Screens` into capture targets, and those into bare
 * places. The places are built from the targets, so both lists skip the same displays and keep the
 * same order.
 */
#include "app/display_targets.hpp"

#include <fmt/format.h>

namespace kavri::app {

std::vector<DisplayTarget> display_targets(platform::Screens& screens) {
    std::vector<DisplayTarget> targets;
    auto displays = screens.displays();
    if (!displays) return targets;
    for (const auto& display : *displays) {
        // Tests for a missing value, not for zero: a display at 0,0 stays in the list.
        if (!display.x || !display.y || !display.width || !display.height) continue;
        const bool primary = display.primary.value_or(false);
        DisplayTarget target;
        target.id = display.id;
        const auto& friendly = display.friendly_name;
        // A missing or empty friendly name falls back to the id, so a primary display with id 2
        // becomes "Display 2 (main)".
        target.name = friendly && !friendly->empty() ? *friendly : fmt::format("Display {}", display.id);
        if (primary) target.name += " (main)";
        target.detail = fmt::format("{}x{}px", *display.width, *display.height);
        target.x = *display.x;
        target.y = *display.y;
        target.w = *display.width;
        target.h = *display.height;
        target.primary = primary;
        targets.push_back(std::move(target));
    }
    return targets;
}

std::vector<TargetPlace> display_places(platform::Screens& screens) {
    std::vector<TargetPlace> places;
    for (const auto& t : display_targets(screens)) places.push_back({t.x, t.y, t.w, t.h, t.primary});
    return places;
}

}  // namespace kavri::app
