#pragma once

#include <memory>

#include "shell/window_system.hpp"

namespace kavri::shell::x11 {

// The window system of the GTK display the shell runs on (EWMH for activation, GDK for the
// pointer and the monitors). UI thread only.
std::unique_ptr<WindowSystem> gdk_window_system();

}  // namespace kavri::shell::x11
