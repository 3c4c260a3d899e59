/*
 * Checks where the recording control is placed around a recorded region, and which window calls
 * show, drag and hide it. Placement is a plain function tested over a table; the window calls run
 * against a fake host whose journal keeps them in order. Each journal check empties the journal,
 * so the next one sees only the calls made since.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "host_fixture.hpp"
#include "recording/control.hpp"

namespace kavri::recording {
namespace {

using Lines = std::vector<std::string>;

TEST(PlaceControl, BesideTheRegionWhereTheDisplaysAllowIt) {
    const ScreenRect hd{0, 0, 1920, 1080};
    const double nan = std::nan("");
    struct Case {
        const char* what;
        std::vector<ScreenRect> displays;
        ScreenRect region;
        ControlPlacement placement;
    };
    // The numbers fit a control 340 wide and 52 high: centred on the first display it starts at
    // (1920 - 340) / 2 = 790, and under a region ending at 700 it starts at 700 + 12 = 712. Under
    // a region ending at 1060 it would reach 1124, past 1080, so it goes above, at 460 - 12 - 52 =
    // 396.
    const Case cases[] = {
        {"the whole only display: top of it, in the shot", {hd}, hd, {790, 42, true}},
        {"two side by side, recording the first", {hd, {1920, 0, 1920, 1080}}, hd, {2710, 42, false}},
        {"a display that only touches the region is outside it", {{0, 0, 1000, 1080}, {1000, 0, 1000, 1080}},
         {0, 0, 1000, 1080}, {1330, 42, false}},
        {"a narrow display is never the outside one", {hd, {1920, 0, 300, 1080}}, hd, {790, 42, true}},
        {"window below", {hd}, {100, 100, 800, 600}, {330, 712, false}},
        {"window above when there is no room below", {hd}, {100, 460, 800, 600}, {330, 396, false}},
        {"clamped to the display's margin", {hd}, {-300, 100, 400, 300}, {12, 412, false}},
        {"a display at most 364 wide holds the control at its left margin", {{0, 0, 360, 800}},
         {0, 100, 360, 300}, {12, 412, false}},
        {"a centre on no display: the first display", {hd}, {1800, 100, 400, 300}, {1568, 412, false}},
        {"no displays: the region stands in", {}, {100, 100, 800, 600}, {330, 142, true}},
        {"a NaN bound is ignored by the clamp", {hd}, {nan, 100, 800, 600}, {12, 712, false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(place_control(c.displays, c.region, kControlWidth, kControlHeight), c.placement) << c.what;
    }
}

TEST(ControlWindow, ShowsMovesHidesAndDragsTheControlByLabel) {
    testing::HostFixture f(false);
    ASSERT_TRUE(control_show_at(*f.host, 330, 712));
    ASSERT_TRUE(control_drag(*f.host));
    restore_after_recording(*f.host);
    EXPECT_EQ(f.journal.take(), (Lines{"recctl move 330,712", "recctl always_on_top", "recctl show",
                                        "recctl start_dragging", "recctl hide", "main show", "main unminimize",
                                        "main focus"}));

    // The first failing step ends the show; the rest is not tried, and show_control only logs.
    f.ops.refuse = {"recctl move"};
    show_control(*f.host, {1, 2, false});
    EXPECT_EQ(f.journal.take(), (Lines{"recctl move 1,2"}));
    EXPECT_EQ(f.error_output(), "recording: control panel: refused\n");

    // Restoring ignores every failure.
    f.ops.refuse = {"recctl hide", "main show"};
    // Refused operations are still journalled, so both failures appear here as tried.
    restore_after_recording(*f.host);
    EXPECT_EQ(f.journal.take(), (Lines{"recctl hide", "main show", "main unminimize", "main focus"}));
}

TEST(ControlWindow, AMissingWindowIsNamedOrSkipped) {
    testing::HostFixture f(false);
    // Neither the control nor the main window exists now. The fake would journal an operation even
    // on an absent label, so the empty journal below shows that none was attempted.
    f.ops.labels = {"spotlight", "overlay"};
    EXPECT_EQ(control_show_at(*f.host, 0, 0).error(), "no control window");
    EXPECT_EQ(control_hide(*f.host).error(), "no control window");
    EXPECT_EQ(control_drag(*f.host).error(), "no control window");
    restore_after_recording(*f.host);
    EXPECT_TRUE(f.journal.take().empty());
}

}  // namespace
}  // namespace kavri::recording
