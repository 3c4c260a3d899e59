#pragma once
// Where and how large a page may make its window: on the desktop (the smallest rectangle around
// every monitor) and never below the window's minimum. A window larger than the desktop shows
// nothing more, and the engine cannot draw one past a few thousand pixels a side.
#include "shell/window.hpp"

#include <optional>

namespace kavri::shell {

// X11 sizes and positions are 16-bit: a value past this is no place on any screen.
inline constexpr int kMaxWindowCoordinate = 32767;

// In physical pixels.
struct DesktopArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The union of the monitors of the default display, in physical pixels at `scale`; none without
// a monitor.
std::optional<DesktopArea> desktop_area(double scale);

// `asked` within 1 .. the desktop's size, then raised to `minimum`.
PhysicalSize bounded_size(PhysicalSize asked, const DesktopArea& desktop, PhysicalSize minimum);
// `asked` such that a window of `size` lies on the desktop (at its left or top edge when larger).
PhysicalPosition bounded_position(PhysicalPosition asked, PhysicalSize size, const DesktopArea& desktop);

}  // namespace kavri::shell
