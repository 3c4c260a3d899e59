#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kavri::app {

// What one line of the `--list` report shows of a capture target.
struct TargetLine {
    bool is_display = true;
    std::uint32_t id = 0;
    std::string_view name;
    std::string_view detail;
    double x = 0, y = 0, w = 0, h = 0;
    bool primary = false;
};

// "display0 Name…  Detail…  1280x800pt @(0,0)  PRIMARY\n": columns padded to 8, 22 and 46
// characters, never cut.
std::string format_target_line(const TargetLine& line);

}  // namespace kavri::app
