/*
 * Follows screen sources from listing to use on a fake desktop: which displays and windows are
 * offered, how a text id is turned back into a source, which display a window counts for, what
 * region gets recorded and how the thumbnail is sized. One fixture of two displays and ten windows
 * serves the listing and lookup tests, so changing it shifts their expected tables together. The
 * geometry tests use plain rectangles and need no desktop.
 */
#include "fakes/jpeg_probe.hpp"
#include "capture/targets.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <turbojpeg.h>

#include "fakes/fake_desktop.hpp"

namespace kavri::capture {
namespace {

using fakes::FakeDesktop;
using platform::failure;

// Each window differs from an ordinary 800 by 600 one in the property under test. The lists must
// keep 2, 7, 8, 9 and 10 and drop the rest.
std::shared_ptr<FakeDesktop> two_displays_and_windows() {
    auto fake = std::make_shared<FakeDesktop>();
    // The left display starts at a negative x. With neither name readable it must be named by a
    // number, while display 12 loses its friendly name alone and still shows as DP-12.
    auto& left = fake->add_display(11, -1920, 0, 1920, 1080);
    left.friendly_name = failure("no EDID");
    left.device_name = failure("no name");
    fake->add_display(12, 0, 0, 2560, 1440, true).friendly_name = failure("no EDID");
    // Returns the window so that a property can be set on the same line. No reference is kept
    // across another add, so it does not matter whether adding moves earlier windows.
    auto add = [&](platform::WindowHandle h, std::uint32_t w, std::uint32_t hgt, std::string app, std::string title) -> fakes::FakeWindow& {
        auto& win = fake->add_window(h, {10, 10, w, hgt});
        win.app = std::move(app);
        win.title = std::move(title);
        return win;
    };
    // 239 is one pixel too narrow; the 240 by 160 window after it is accepted.
    add(1, 239, 800, "Narrow", "too narrow");
    add(2, 240, 160, "Small", "");
    add(3, 800, 600, "Hidden", "minimised").minimised = true;
    // Left out of both lists, even with its name in capitals.
    add(4, 800, 600, "KAVRI", "the bar");
    add(5, 800, 600, "", "no app");
    // An app name that cannot be read drops the window, as an empty one does. A title that cannot
    // be read does not: window 9 is kept and treated as untitled.
    add(6, 800, 600, "Unreadable", "x").app_error = "BadWindow";
    add(7, 800, 600, "Long", std::string(60, 'a'));
    add(8, 800, 600, "Accents", "\u00e9\u00e9\u00e9");
    add(9, 800, 600, "Untitled", "").title_error = "no title";
    auto& minimised_unknown = add(10, 800, 600, "Unsure", "t");
    // When the minimised state cannot be told, the window counts as open and stays in the list.
    minimised_unknown.minimised_error = "cannot tell";
    return fake;
}

TEST(CaptureTargets, ListsDisplaysThenOfferableWindowsWithNamesAndDetails) {
    auto fake = two_displays_and_windows();
    auto list = capture_targets(fakes::desktop_of(fake));
    struct Row {
        TargetKind kind;
        std::uint32_t id;
        std::string name, detail;
        bool primary;
    };
    // A window's detail is its title cut to 48 characters, or its size when it has no title. A
    // display without any name takes its id, hence Display 11.
    const Row expected[] = {
        {TargetKind::display, 11, "Display 11", "1920x1080px", false},
        {TargetKind::display, 12, "DP-12 (main)", "2560x1440px", true},
        {TargetKind::window, 2, "Small", "240x160px", false},
        {TargetKind::window, 7, "Long", std::string(48, 'a'), false},
        {TargetKind::window, 8, "Accents", "\u00e9\u00e9\u00e9", false},
        {TargetKind::window, 9, "Untitled", "800x600px", false},
        {TargetKind::window, 10, "Unsure", "t", false},
    };
    ASSERT_EQ(list.size(), std::size(expected));
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].target.kind, expected[i].kind) << i;
        EXPECT_EQ(list[i].target.id, expected[i].id) << i;
        EXPECT_EQ(list[i].name, expected[i].name) << i;
        EXPECT_EQ(list[i].detail, expected[i].detail) << i;
        EXPECT_EQ(list[i].primary, expected[i].primary) << i;
    }
    EXPECT_EQ(list[0].bounds.x, -1920);
    // Entry 2 is the first window, after the two displays.
    EXPECT_EQ(list[2].bounds.w, 240);
}

TEST(CaptureTargets, UnreadableListsCountAsEmptyAndUnreadableDisplaysAreLeftOut) {
    auto fake = std::make_shared<FakeDesktop>();
    // One unreadable coordinate is enough to leave the display out, without failing the rest of
    // the list.
    fake->add_display(1, 0, 0, 100, 100).x = failure("no x");
    fake->add_display(2, 100, 0, 100, 100);
    fake->windows_error = "no list";
    auto list = capture_targets(fakes::desktop_of(fake));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].target.id, 2u);
    fake->displays_error = "gone";
    EXPECT_TRUE(capture_targets(fakes::desktop_of(fake)).empty());
}

TEST(RecordingSources, ListsWindowsThenDisplaysWithTextIdsAndNumbers) {
    auto fake = two_displays_and_windows();
    auto list = recording_sources(fakes::desktop_of(fake));
    struct Row {
        std::string id, kind, name, detail;
        std::uint32_t display;
        bool primary;
    };
    // The same desktop as the capture list, told differently: windows come first, the 60 character
    // title is not cut, a missing title stays empty, and the nameless display is numbered by its
    // place (1) instead of its id (11). The number column is the display's place counted from 1,
    // so windows at (10, 10) belong to 2.
    const Row expected[] = {
        {"window:2", "window", "Small", "", 2, false},
        {"window:7", "window", "Long", std::string(60, 'a'), 2, false},
        {"window:8", "window", "Accents", "\u00e9\u00e9\u00e9", 2, false},
        {"window:9", "window", "Untitled", "", 2, false},
        {"window:10", "window", "Unsure", "t", 2, false},
        {"display:11", "display", "Display 1", "1920 x 1080", 1, false},
        {"display:12", "display", "DP-12 (main)", "2560 x 1440", 2, true},
    };
    ASSERT_EQ(list.size(), std::size(expected));
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].id, expected[i].id) << i;
        EXPECT_EQ(list[i].kind, expected[i].kind) << i;
        EXPECT_EQ(list[i].name, expected[i].name) << i;
        EXPECT_EQ(list[i].detail, expected[i].detail) << i;
        EXPECT_EQ(list[i].display, expected[i].display) << i;
        EXPECT_EQ(list[i].primary, expected[i].primary) << i;
    }
}

TEST(DisplayOfWindow, CentreFirstThenLargestOverlapThenOne) {
    const std::vector<ScreenRect> side_by_side{{0, 0, 100, 100}, {100, 0, 100, 100}};
    struct Case {
        const char* name;
        ScreenRect window;
        std::vector<ScreenRect> rects;
        std::uint32_t expected;
    };
    // Edges count for the rectangle that starts there: a window at x 50 and 100 wide has its
    // centre at x 100, the right display's first column. With the centre off every display the
    // overlap areas decide: {60, 90, 120, 40} covers 40 x 10 on the left and 80 x 10 on the right,
    // so 2 wins. A tie goes to the later display, and no overlap at all gives 1.
    const Case cases[] = {
        {"centre on the shared edge belongs to the right", {50, 10, 100, 20}, side_by_side, 2},
        {"centre inside the left", {10, 10, 20, 20}, side_by_side, 1},
        {"centre below both, larger overlap on the right", {60, 90, 120, 40}, side_by_side, 2},
        {"centre below both, equal overlaps take the later", {50, 90, 100, 40}, side_by_side, 2},
        {"centre below both, larger overlap on the left", {20, 90, 100, 40}, side_by_side, 1},
        {"no overlap", {500, 500, 10, 10}, side_by_side, 1},
        {"no displays", {0, 0, 10, 10}, {}, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(display_of_window(c.window, c.rects), c.expected) << c.name;
}

TEST(ResolveSource, FindsTheSourceOrNamesWhatIsGone) {
    auto fake = two_displays_and_windows();
    auto desktop = fakes::desktop_of(fake);
    EXPECT_EQ(resolve_source(desktop, "window:7")->name, "Long");
    EXPECT_EQ(resolve_source(desktop, "display:12")->display, 2u);
    // A closed window and a minimised one share a message, because neither is in the list that ids
    // are looked up in.
    const char* window_gone = "That window has closed or been minimised. Pick it again.";
    const char* display_gone = "That display is no longer connected. Pick another.";
    EXPECT_EQ(resolve_source(desktop, "window:123").error(), window_gone);
    EXPECT_EQ(resolve_source(desktop, "window:3").error(), window_gone);  // minimised
    EXPECT_EQ(resolve_source(desktop, "display:5").error(), display_gone);
    // Text without the exact lower-case window prefix gets the display message, even when it names
    // no display.
    EXPECT_EQ(resolve_source(desktop, "nonsense").error(), display_gone);
    EXPECT_EQ(resolve_source(desktop, "Window:7").error(), display_gone);
}

TEST(SourceRegion, DisplaysByNumberWindowsClippedToTheirDisplay) {
    const std::vector<ScreenRect> rects{{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
    auto window = [](double x, double y, double w, double h, std::uint32_t display) {
        SourceInfo s;
        s.kind = "window";
        s.bounds = {x, y, w, h};
        s.display = display;
        return s;
    };
    SourceInfo display;
    display.kind = "display";
    // Display numbers count from 1, so 0 is raised to the first display.
    display.display = 0;
    EXPECT_EQ(source_region(display, rects).value(), (Region{Region::Kind::display, 1}));
    display.display = 2;
    EXPECT_EQ(source_region(display, rects).value(), (Region{Region::Kind::display, 2}));

    // The window runs from y 800 to 1360 and its display ends at 1080, leaving 280 rows.
    Region half_off{Region::Kind::rect, 0, 100, 800, 400, 280};
    EXPECT_EQ(source_region(window(100, 800, 400, 560, 1), rects).value(), half_off);
    // The region grows outwards to whole pixels: left 10.5 becomes 10 and right 40.5 becomes 41,
    // so the width is 31; top 20.25 becomes 20 and bottom 30.75 becomes 31, so the height is 11.
    Region fractional{Region::Kind::rect, 0, 10, 20, 31, 11};
    EXPECT_EQ(source_region(window(10.5, 20.25, 30, 10.5, 1), rects).value(), fractional);
    const char* off = "That window is not on a screen right now. Bring it into view and pick it again.";
    EXPECT_EQ(source_region(window(1919, 0, 300, 300, 1), rects).error(), off);  // one pixel column
    // Two visible columns are enough, where the single one above is refused.
    EXPECT_EQ(source_region(window(1918, 0, 300, 300, 1), rects)->w, 2u);
    // No rectangle at the window's display: its own bounds stand in.
    EXPECT_EQ(source_region(window(5000, 0, 300, 200, 3), rects).value(), (Region{Region::Kind::rect, 0, 5000, 0, 300, 200}));
}

TEST(SourceThumbnail, FitsInto480By300AndParsesIdsStrictly) {
    auto fake = std::make_shared<FakeDesktop>();
    fake->add_display(3, 0, 0, 3840, 2160, true);
    fake->add_window(42, {0, 0, 100, 50});
    auto desktop = fakes::desktop_of(fake);
    // Small windows are enlarged to fit: 100 by 50 is limited by the width, 480 / 100 = 4.8,
    // giving 480 by 240. The 3840 by 2160 display shrinks by 8 to 480 by 270.
    EXPECT_EQ(testing::data_url_jpeg_size(source_thumbnail(desktop, "window:42").value()), (std::pair{480, 240}));
    EXPECT_EQ(testing::data_url_jpeg_size(source_thumbnail(desktop, "window:+42").value()), (std::pair{480, 240}));
    EXPECT_EQ(testing::data_url_jpeg_size(source_thumbnail(desktop, "display:3").value()), (std::pair{480, 270}));
    struct Case {
        const char* id;
        const char* error;
    };
    // Ids that cannot be parsed are told apart from well-formed ones that match nothing.
    // 4294967296 is one past the largest 32-bit number and must not wrap round to 0. A leading
    // plus is accepted above, but a minus is not.
    const Case cases[] = {
        {"window:", "not a source id"},          {"window:42:1", "not a source id"},
        {"screen:1", "not a source id"},         {"display", "not a source id"},
        {"window:4294967296", "not a source id"}, {"window:-1", "not a source id"},
        {"window:7", "that window has closed"},  {"display:0", "that display is gone"},
    };
    for (const auto& c : cases) EXPECT_EQ(source_thumbnail(desktop, c.id).error(), c.error) << c.id;
    fake->find(42)->frame.width = 0;
    EXPECT_EQ(source_thumbnail(desktop, "window:42").error(), "the window drew nothing");
    // The desktop's own error text must come through unchanged.
    fake->grab_error = "grab failed";
    EXPECT_EQ(source_thumbnail(desktop, "display:3").error(), "grab failed");
}

}  // namespace
}  // namespace kavri::capture
