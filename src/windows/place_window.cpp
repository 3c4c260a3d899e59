/*
 * Turns a desktop rectangle of doubles into whole pixels and applies it as a move, a resize and a
 * second move. The first step that fails ends the work, and the steps before it stay applied.
 */
#include "windows/place_window.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kavri::app {
namespace {

int position_px(double value) {
    if (std::isnan(value)) return 0;
    const double rounded = std::round(value);
    // Limits come before the cast because converting a double outside the int range is undefined;
    // infinities end here too.
    if (rounded <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    if (rounded >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<int>(rounded);
}

int size_px(double value) {
    if (std::isnan(value) || value < 1) return 1;
    const double rounded = std::round(value);
    // The shell's sizes are ints; larger than any screen anyway.
    if (rounded >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return std::max(1, static_cast<int>(rounded));
}

}  // namespace

std::expected<void, std::string> place_window(shell::Window& window, double x, double y, double w, double h) {
    const shell::PhysicalPosition position{position_px(x), position_px(y)};
    if (auto moved = window.set_position(position); !moved) return moved;
    if (auto sized = window.set_size({size_px(w), size_px(h)}); !sized) return sized;
    // Set again so that a resize that shifted the window does not leave it out of place.
    return window.set_position(position);
}

}  // namespace kavri::app
