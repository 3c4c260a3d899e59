#pragma once

#include <string>
#include <vector>

#include "app/setup.hpp"
#include "app/target_report.hpp"
#include "platform/screens.hpp"

namespace kavri::app {

// A display as a capture target.
struct DisplayTarget {
    std::uint32_t id = 0;
    std::string name;
    std::string detail;
    double x = 0, y = 0, w = 0, h = 0;
    bool primary = false;

    TargetLine line() const { return {true, id, name, detail, x, y, w, h, primary}; }
};

// The displays that can be captured, in the system's order; one whose place or size cannot be
// read is left out.
std::vector<DisplayTarget> display_targets(platform::Screens& screens);
std::vector<TargetPlace> display_places(platform::Screens& screens);

}  // namespace kavri::app
