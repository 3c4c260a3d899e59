/*
 * Compares whole formatted lines for displays and windows, covering padding, overflow, rounding
 * and the PRIMARY mark.
 */
#include "app/target_report.hpp"

#include <gtest/gtest.h>

namespace {

using kavri::app::format_target_line;
using kavri::app::TargetLine;

TEST(TargetReport, LaysOutColumnsAndNeverCuts) {
    struct Case {
        TargetLine line;
        std::string expected;
    };
    // Twenty-two characters fill the name column exactly, so a single space follows; "xterm" gets
    // 17 spaces of padding plus that separator.
    const std::string name22(22, 'n');
    const std::string long_detail(50, 'd');
    // Coordinates and sizes are printed as whole numbers: 480.5 becomes 481, -5.4 becomes -5, and
    // -0.2 becomes 0 without a minus sign.
    const Case cases[] = {
        {{true, 0, "Display 0 (main)", "1280x800px", 0, 0, 1280, 800, true},
         "display0 Display 0 (main)       1280x800px                                     1280x800pt @(0,0)  PRIMARY\n"},
        {{false, 4194311, "xterm", "bash", -5.4, 20.6, 640.4, 480.5, false},
         "win4194311 xterm                  bash                                           640x481pt @(-5,21)\n"},
        // A five-digit display id already overflows the label; the rest shifts right.
        {{true, 12345, name22, long_detail, 1, 2, 3, 4, false},
         "display12345 " + name22 + " " + long_detail + " 3x4pt @(1,2)\n"},
        // Widths count characters: "Écran" is five characters in six bytes.
        {{true, 1, "Écran", "", -0.2, 0, 10, 10, false},
         "display1 Écran                                                                 10x10pt @(0,0)\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_target_line(c.line), c.expected) << c.line.name;
}

}  // namespace
