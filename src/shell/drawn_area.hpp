#pragma once

#include "shell/window.hpp"

#include <optional>
#include <string_view>

namespace kavri::shell {

// A rectangle in physical pixels, relative to a window's place.
struct PhysicalRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const PhysicalRect&, const PhysicalRect&) = default;
};

// What a window's page draws, told from the events sent to it, for a window that covers only
// that part of its area: on a compositing desktop every frame of a window costs in proportion
// to its size, however little of it is drawn. UI thread only.
class DrawnArea {
public:
    virtual ~DrawnArea() = default;
    // Called before `event` (its payload as JSON text) reaches the page of a window whose area is
    // `area` at `scale` physical pixels per page pixel: the part the window must cover from now
    // on, or none to keep the part it covers.
    virtual std::optional<PhysicalRect> after(std::string_view event, std::string_view payload, PhysicalSize area,
                                              double scale) = 0;
    // The page was loaded afresh: nothing of it is drawn any more.
    virtual void forget() = 0;
    // The part to cover before anything is drawn, once the page is loaded (afresh): empty for
    // the smallest window.
    virtual PhysicalRect before_drawing(PhysicalSize, double) { return {}; }
};

// The event that tells such a page which part of its area its window covers:
// {"x", "y", "width", "height", "area_width", "area_height"}, physical pixels.
inline constexpr std::string_view kWindowPartEvent = "window-part";

}  // namespace kavri::shell
