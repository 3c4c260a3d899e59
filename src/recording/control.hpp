#pragma once
// The floating control window `recctl`: where it goes beside the recorded region, showing and
// hiding it, moving it with the pointer, and the main window stepping aside meanwhile.
#include <vector>

#include "capture/geometry.hpp"
#include "recording/host.hpp"

namespace kavri::recording {

using capture::ScreenRect;

inline constexpr double kControlWidth = 340;
inline constexpr double kControlHeight = 52;

struct ControlPlacement {
    double x = 0, y = 0;
    bool in_shot = false;
    friend bool operator==(const ControlPlacement&, const ControlPlacement&) = default;
};

// Pure: a display outside the shot if one is wide enough, else below, above, or at the top of the
// region's display (then possibly inside the shot).
ControlPlacement place_control(const std::vector<ScreenRect>& displays, const ScreenRect& region, double width,
                               double height);

Outcome control_show_at(Host& host, double x, double y);
Outcome control_hide(Host& host);
Outcome control_drag(Host& host);
// Shows the control at the placement; a failure is only logged.
void show_control(Host& host, const ControlPlacement& placement);
Outcome hide_main_window(Host& host);
// Hides the control and brings the main window back; every failure is ignored.
void restore_after_recording(Host& host);

}  // namespace kavri::recording
