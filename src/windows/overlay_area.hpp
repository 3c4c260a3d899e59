#pragma once

// Where on the overlay its page draws, for an overlay window that covers only that part of the
// placed rectangle: each frame of a window costs in proportion to its size, transparent or not.
#include <optional>
#include <string_view>

#include "shell/drawn_area.hpp"

namespace kavri::app {

using shell::PhysicalRect;

// Follows the drawing events sent to the overlay page and bounds what each piece on it may cover
// (its animations, glow and labels included) from the payloads alone: the window must be in
// place before the page draws, so the page is not asked. Rectangles are in overlay coordinates.
class OverlayArea final : public shell::DrawnArea {
public:
    std::optional<PhysicalRect> after(std::string_view event, std::string_view payload, shell::PhysicalSize area,
                                      double scale) override;
    void forget() override;
    PhysicalRect before_drawing(shell::PhysicalSize area, double scale) override;

private:
    // What stays on the page: the guidance (rings, card, hint), a gesture, the acting pill.
    std::optional<PhysicalRect> guidance_, gesture_, pill_;
    shell::PhysicalSize area_{};
    PhysicalRect shown_{};
};

}  // namespace kavri::app
