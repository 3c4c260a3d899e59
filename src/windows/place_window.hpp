#pragma once

#include <expected>
#include <string>

#include "shell/window.hpp"

namespace kavri::app {

// Moves and sizes a window to a rectangle of physical desktop pixels.
std::expected<void, std::string> place_window(shell::Window& window, double x, double y, double w, double h);

}  // namespace kavri::app
