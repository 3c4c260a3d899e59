#pragma once

// The bar's native window control: a topmost tool window shown on the pointer's monitor with a
// width that follows that monitor, focused when the user opens it, handing activation back to
// the window the user came from when it is hidden.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "windows/ui_windows.hpp"

namespace kavri::app {

// The open window with that label, or "no " followed by the label.
std::expected<shell::Window*, std::string> find_window(UiWindows& ui, std::string_view label);

// UI thread, once at start: the bar becomes a topmost tool window.
Outcome prepare_spotlight(UiWindows& ui);

// Any thread (off the UI thread they post themselves and wait).
Outcome show_spotlight(UiWindows& ui, bool focus);
Outcome hide_spotlight(UiWindows& ui);
// Hides the bar while a question's capture is taken: its page changes out of sight, so its next
// show waits for the page's new drawing rather than show the picture from before.
Outcome hide_spotlight_for_capture(UiWindows& ui);
Outcome keep_spotlight_on_screen(UiWindows& ui);

// UI thread. Never fail: a query that fails stops the placement where it is.
void place_spotlight(UiWindows& ui, shell::Window& bar);
void keep_on_monitor(UiWindows& ui, shell::Window& window);
void force_focus(UiWindows& ui, shell::Window& bar);

// The bar's width in physical pixels for a monitor `monitor_width_px` wide at `scale`.
int bar_width_px(double monitor_width_px, double scale);

// The bar's outer rectangle while it is visible.
std::optional<ScreenRect> spotlight_bounds(UiWindows& ui);

// The bodies of the page commands `resize_spotlight` (logical pixels) and `drag_spotlight`.
Outcome resize_spotlight(UiWindows& ui, double width, double height);
// The page has drawn itself at its size since the bar was shown (resize_spotlight with `drawn`),
// painting no clear pixel in `opaque` ([x, y, width, height], logical pixels) when given.
Outcome spotlight_drawn(UiWindows& ui, const std::optional<std::vector<double>>& opaque);
Outcome drag_spotlight(UiWindows& ui);

}  // namespace kavri::app
