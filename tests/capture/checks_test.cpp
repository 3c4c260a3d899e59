/*
 * Tests the checks that decide whether a remembered window may still be acted on, and the captures
 * wrapped in those checks. The pure comparisons of rectangles and window facts come first. The
 * later tests start from one scene of overlapping windows, change it, and compare the chosen
 * window or the exact refusal sentence. Where order matters, they count the fake's calls or change
 * the scene right after a given call, which shows whether a check ran before the capture, after
 * it, or both.
 */
#include "capture/checks.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>

#include "fakes/fake_desktop.hpp"

namespace kavri::capture {
namespace {

using fakes::FakeDesktop;
using platform::failure;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Turns success into a text of its own, so that one column of a table can hold both passes and
// refusals.
std::string outcome(const Checked<void>& r) { return r ? "ok" : r.error(); }

TEST(Geometry, RectanglesHoldTheirLeftAndTopEdgesOnly) {
    const ScreenRect r{10, 20, 30, 40};
    struct Case {
        Point p;
        bool inside;
    };
    // The rectangle spans x from 10 up to but not including 10 + 30 = 40, and y from 20 up to 60,
    // so two rectangles side by side never both claim their common edge. Comparisons with NaN are
    // false, which puts such a point outside.
    const Case cases[] = {{{10, 20}, true},  {{39.999, 59.999}, true}, {{40, 30}, false},
                          {{20, 60}, false}, {{9.999, 30}, false},    {{nan, 30}, false}};
    for (const auto& c : cases) EXPECT_EQ(contains(r, c.p), c.inside) << c.p.x << "," << c.p.y;
    // A rectangle with an empty, negative or infinite side or a NaN origin holds no point at all.
    // For the infinite one, comparing edges alone would let (0, 0) in, so validity has to be
    // tested separately.
    for (ScreenRect bad : {ScreenRect{0, 0, 0, 10}, ScreenRect{0, 0, -5, 10}, ScreenRect{0, 0, inf, 10},
                           ScreenRect{nan, 0, 10, 10}})
        EXPECT_FALSE(contains(bad, {0, 0}));
}

TEST(CheckWindowUnchanged, ComparesIdentityVisibilityThenExactGeometry) {
    // The last two values are the process id and the window id; WindowFacts adds the minimised
    // flag after them.
    const TargetWindow r{100, 100, 400, 300, 50, 7};
    struct Case {
        const char* name;
        WindowFacts current;
        std::string expected;
    };
    // The order of the checks shows in the zero-sized case: its width also differs from the
    // remembered 400, yet the answer is hidden and not moved. Geometry is compared exactly, so one
    // pixel is enough to refuse.
    const Case cases[] = {
        {"same", {100, 100, 400, 300, 50, 7, false}, "ok"},
        {"other id", {100, 100, 400, 300, 50, 8, false}, "The target window changed. Ask again before acting."},
        {"other process", {100, 100, 400, 300, 51, 7, false}, "The target window changed. Ask again before acting."},
        {"minimised", {100, 100, 400, 300, 50, 7, true}, "The target window is hidden or minimized. Open it and ask again."},
        {"zero size", {100, 100, 0, 300, 50, 7, false}, "The target window is hidden or minimized. Open it and ask again."},
        {"moved by a pixel", {101, 100, 400, 300, 50, 7, false},
         "The target window moved or resized. Ask again to refresh the action."},
        {"resized by a pixel", {100, 100, 400, 301, 50, 7, false},
         "The target window moved or resized. Ask again to refresh the action."},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(check_window_unchanged(r, c.current)), c.expected) << c.name;
    // A position that is not a number makes the rectangle invalid, which counts as hidden.
    EXPECT_EQ(outcome(check_window_unchanged({nan, 100, 400, 300, 50, 7}, {nan, 100, 400, 300, 50, 7, false})),
              "The target window is hidden or minimized. Open it and ask again.");
}

// Own pid 1; the target (id 20, pid 200) at (100, 100, 400, 300) behind a window of pid 300.
std::shared_ptr<FakeDesktop> covered_scene() {
    auto fake = std::make_shared<FakeDesktop>();
    // Makes window 5 the program's own. It lies in front of everything on the first display, so
    // every check that ignored ownership would find the target covered.
    fake->own = 1;
    fake->add_display(1, 0, 0, 1920, 1080, true);
    fake->add_display(2, 1920, 0, 1920, 1080);
    // Windows are added from front to back, and the position in windows_stack follows: index 0 is
    // the overlay, 1 the cover, 2 the target.
    fake->add_window(5, {0, 0, 1920, 1080}, 1);        // the overlay, everywhere
    // Spans 450 to 550 across and 350 to 450 down, while the target ends at 500 and 400. So (460,
    // 360) lies in both windows, and (200, 200) is in the target but clear of the cover.
    fake->add_window(10, {450, 350, 100, 100}, 300);   // covers the target's lower-right corner
    fake->add_window(20, {100, 100, 400, 300}, 200);   // the target
    fake->add_window(30, {0, 0, 1920, 1080}, 400);     // behind
    return fake;
}
// The remembered copy of window 20 as covered_scene places it. Tests move the window in the fake
// and leave this as it is, which is what makes the two differ.
const TargetWindow target{100, 100, 400, 300, 200, 20};

TEST(CheckTargetUncovered, RefusesAimPointsOutsideOrCovered) {
    struct Case {
        const char* name;
        std::vector<Point> aims;
        std::function<void(FakeDesktop&)> change;
        std::string expected;
    };
    const char* outside = "The action is outside the remembered target window. Ask again.";
    const char* covered = "Another window covers the target control. Reveal it and ask again.";
    // The target's right edge is 100 + 400 = 500 and its bottom edge 100 + 300 = 400, both already
    // outside. An empty list of aim points is refused too, so having nothing to check does not
    // count as a pass, and one covered point among several refuses them all. A front window that
    // cannot be read stops the check even though the aim point is clear of its usual place,
    // because without its frame it cannot be ruled out as a cover.
    const Case cases[] = {
        {"clear point", {{200, 200}}, [](FakeDesktop&) {}, "ok"},
        {"left and top edges are inside", {{100, 100}}, [](FakeDesktop&) {}, "ok"},
        {"right edge is outside", {{500, 200}}, [](FakeDesktop&) {}, outside},
        {"bottom edge is outside", {{200, 400}}, [](FakeDesktop&) {}, outside},
        {"no aim point", {}, [](FakeDesktop&) {}, outside},
        {"NaN aim point", {{nan, 200}}, [](FakeDesktop&) {}, outside},
        {"one of several covered", {{200, 200}, {460, 360}}, [](FakeDesktop&) {}, covered},
        {"the cover minimised", {{460, 360}}, [](FakeDesktop& d) { d.find(10)->minimised = true; }, "ok"},
        {"the cover behind the target", {{460, 360}},
         [](FakeDesktop& d) { std::swap(d.windows_stack[1], d.windows_stack[2]); }, "ok"},
        {"the cover is the program's own", {{460, 360}}, [](FakeDesktop& d) { d.find(10)->pid = 1; }, "ok"},
        {"the target moved", {{200, 200}}, [](FakeDesktop& d) { d.find(20)->frame.x = 101; },
         "The target window moved or resized. Ask again to refresh the action."},
        {"the target closed", {{200, 200}}, [](FakeDesktop& d) { d.windows_stack.erase(d.windows_stack.begin() + 2); },
         "The target window disappeared. Open it and ask again."},
        {"the list fails", {{200, 200}}, [](FakeDesktop& d) { d.windows_error = "no list"; },
         "Cannot verify the target window: no list"},
        {"a front window's facts fail", {{200, 200}}, [](FakeDesktop& d) { d.find(10)->frame_error = "BadWindow"; },
         "The screen changed while checking its windows. Ask again: BadWindow"},
    };
    for (const auto& c : cases) {
        // A fresh scene for each case keeps one change from reaching the next.
        auto fake = covered_scene();
        c.change(*fake);
        EXPECT_EQ(outcome(check_target_uncovered(fakes::desktop_of(fake), target, c.aims)), c.expected) << c.name;
    }
    // Refusals of the aim points come before any system call.
    auto fake = covered_scene();
    (void)check_target_uncovered(fakes::desktop_of(fake), target, {});
    EXPECT_EQ(fake->calls("list_windows"), 0);
}

TEST(SelectedDisplay, NoFallbackToAnotherDisplay) {
    auto fake = covered_scene();
    auto desktop = fakes::desktop_of(fake);
    // Id 0 asks for the display marked primary, here display 1.
    EXPECT_EQ(selected_display(desktop, 0)->x, 0);
    EXPECT_EQ(selected_display(desktop, 2)->x, 1920);
    EXPECT_EQ(selected_display(desktop, 9).error(), "The selected display is no longer connected.");
    // With no primary left, id 0 finds nothing, where capture_target would settle for the first
    // display listed. A check must not quietly judge another screen than the one chosen.
    fake->displays_list[0].primary = false;
    EXPECT_EQ(selected_display(desktop, 0).error(), "The selected display is no longer connected.");
    // A primary flag that cannot be read is reported, not taken as "not primary" as capture_target
    // does.
    fake->displays_list[0].primary = failure("no flags");
    EXPECT_EQ(selected_display(desktop, 0).error(), "Cannot identify the selected display: no flags");
    // The changes in this test add up. Display 1 still has its unreadable flag here, but a lookup
    // by id 2 reports only that display's own failure.
    fake->displays_list[1].width = failure("no mode");
    EXPECT_EQ(selected_display(desktop, 2).error(), "Cannot identify the selected display: no mode");
    fake->displays_error = "randr";
    EXPECT_EQ(selected_display(desktop, 2).error(), "Cannot identify the selected display: randr");
}

TEST(TargetWindow, PicksTheFrontMostFittingWindow) {
    struct Case {
        const char* name;
        // Matters for display scope, which searches by process; the window scope cases pass 0 and
        // go by the window id.
        std::uint32_t pid;
        Target scope;
        std::function<void(FakeDesktop&)> change;
        std::string expected;  // window id or the error
    };
    const char* not_visible = "The target window is not visible. Open the plug-in and ask again.";
    // A window added by a case goes to the back, so 20 stays in front of 40 when both belong to
    // process 200. In the edge case window 20 runs from 1420 to 1920 and only touches display 2,
    // which starts at 1920; that is no overlap, so 40 is taken. A window whose process cannot be
    // read is passed over, since it cannot be matched, and the search goes on behind it. Minimised
    // and empty windows count as not visible even when named by id.
    const Case cases[] = {
        {"window scope", 0, {TargetKind::window, 20}, [](FakeDesktop&) {}, "20"},
        {"window scope, minimised", 0, {TargetKind::window, 20}, [](FakeDesktop& d) { d.find(20)->minimised = true; },
         not_visible},
        {"window scope, zero-sized", 0, {TargetKind::window, 20}, [](FakeDesktop& d) { d.find(20)->frame.height = 0; },
         not_visible},
        {"window scope, own window", 0, {TargetKind::window, 5}, [](FakeDesktop&) {},
         "Choose the application you want to control, then open Kavri."},
        {"display scope takes the process's front-most overlapping window", 200, {TargetKind::display, 0},
         [](FakeDesktop& d) { d.add_window(40, {0, 0, 1900, 1000}, 200); }, "20"},
        {"display scope skips a window only touching the display's edge", 200, {TargetKind::display, 2},
         [](FakeDesktop& d) { d.add_window(40, {1920, 0, 500, 500}, 200); d.find(20)->frame = {1420, 0, 500, 500}; },
         "40"},
        {"display scope passes over unreadable processes", 200, {TargetKind::display, 0},
         [](FakeDesktop& d) { d.find(10)->pid_error = "gone"; }, "20"},
        {"display scope, other display", 200, {TargetKind::display, 2}, [](FakeDesktop&) {}, not_visible},
        {"display scope, display gone", 200, {TargetKind::display, 9}, [](FakeDesktop&) {},
         "The selected display is no longer connected."},
        {"the list fails", 200, {TargetKind::display, 0}, [](FakeDesktop& d) { d.windows_error = "x"; },
         "Cannot identify the target window: x"},
    };
    for (const auto& c : cases) {
        auto fake = covered_scene();
        c.change(*fake);
        auto found = target_window(fakes::desktop_of(fake), c.pid, c.scope);
        EXPECT_EQ(found ? std::to_string(found->id) : found.error(), c.expected) << c.name;
    }
}

TEST(WindowUnderPointer, FindsTheWindowAndChecksItIsUncovered) {
    struct Case {
        const char* name;
        Point pointer;
        Target scope;
        std::string expected;
    };
    // At (460, 360) display scope accepts whatever is in front, window 10, while a scope of window
    // 20 refuses because 10 lies over it. The overlay contains all the points on the first display
    // but is skipped as the program's own. The display's right edge, 1920, is already outside.
    const Case cases[] = {
        {"the target", {200, 200}, {TargetKind::display, 0}, "20"},
        {"the cover", {460, 360}, {TargetKind::display, 0}, "10"},
        {"window scope, covered", {460, 360}, {TargetKind::window, 20},
         "The pointer is outside the selected window or another window covers it. Reveal the selected window and try "
         "again."},
        {"window scope, matching", {200, 200}, {TargetKind::window, 20}, "20"},
        {"NaN pointer", {nan, 1}, {TargetKind::display, 0},
         "The pointer position is invalid. Point at a visible control and try again."},
        {"right edge of the display", {1920, 10}, {TargetKind::display, 0},
         "Point inside the selected display, then try Explore again."},
        {"behind everything", {1000, 900}, {TargetKind::display, 0}, "30"},
    };
    for (const auto& c : cases) {
        auto fake = covered_scene();
        auto found = window_under_pointer(fakes::desktop_of(fake), c.pointer.x, c.pointer.y, c.scope);
        EXPECT_EQ(found ? std::to_string(found->id) : found.error(), c.expected) << c.name;
    }
    auto fake = covered_scene();
    // Removes window 30, the rearmost. At (1000, 900) only the program's own overlay is left, and
    // that does not count as an application window.
    fake->windows_stack.pop_back();
    EXPECT_EQ(window_under_pointer(fakes::desktop_of(fake), 1000, 900, {TargetKind::display, 0}).error(),
              "There is no visible application window at that point. Point inside a control and try again.");
}

TEST(CaptureScope, ChoosesAndVerifiesTheTargetWindowBeforeCapturing) {
    auto fake = covered_scene();
    auto desktop = fakes::desktop_of(fake);
    const Target display0{TargetKind::display, 0};
    // A front window on another display is still taken as the target window.
    fake->find(30)->frame = {2000, 0, 500, 500};
    // The second argument is a window already known, the third the front window found earlier, and
    // the last the process in front. Here only the front window is given, and it is accepted
    // although it lies outside the display in scope.
    auto scoped = capture_scope(desktop, std::nullopt, TargetWindow{2000, 0, 500, 500, 400, 30}, display0, std::nullopt);
    ASSERT_TRUE(scoped) << scoped.error();
    EXPECT_EQ(scoped->window->id, 30u);
    // A front process whose windows all lie on other displays: the display, no target window.
    scoped = capture_scope(desktop, std::nullopt, std::nullopt, display0, 400);
    ASSERT_TRUE(scoped);
    // Looking for process 400 on the first display finds no window, since window 30 was moved to
    // the second one. That is no error here: the capture goes ahead and reports no target.
    EXPECT_FALSE(scoped->window);
    // A window scope without a known window verifies nothing.
    scoped = capture_scope(desktop, std::nullopt, std::nullopt, {TargetKind::window, 20}, 200);
    ASSERT_TRUE(scoped);
    EXPECT_FALSE(scoped->window);
    // A known window that moved ends it before the capture.
    fake->find(20)->frame.x = 99;
    // The fake is shared with the calls above, so its count is saved and compared instead of being
    // expected to be zero.
    const int grabs = fake->calls("grab");
    EXPECT_EQ(capture_scope(desktop, target, std::nullopt, display0, std::nullopt).error(),
              "The target window moved or resized. Ask again to refresh the action.");
    EXPECT_EQ(fake->calls("grab"), grabs);
}

// The front window is looked up while the bar is hidden; after the wait it is checked, and
// looked up again only when it has changed since.
TEST(CaptureScope, TakesTheFrontWindowFoundInTheWaitAfterOneListing) {
    struct Case {
        const char* name;
        std::function<void(FakeDesktop&)> change;
        std::string expected;  // the target window's place, or the refusal
        // How often the windows are listed in the whole call, the capture included.
        int listings;
    };
    // An unchanged window costs a single listing; a changed one costs more because it is looked up
    // again. A moved front window is taken at its new place, 140, where a known window that moved
    // would be refused. A minimised one leaves the capture without a target but does not stop it.
    const Case cases[] = {
        {"as it was", [](FakeDesktop&) {}, "100,100", 1},
        {"moved in the wait", [](FakeDesktop& d) { d.find(20)->frame.x = 140; }, "140,100", 3},
        {"minimised in the wait", [](FakeDesktop& d) { d.find(20)->minimised = true; }, "none", 2},
    };
    for (const auto& c : cases) {
        auto fake = covered_scene();
        // Changing the scene before the call stands for the wait: the front window handed over
        // below still has the old place.
        c.change(*fake);
        // Process 200 owns window 20, so a second lookup can find the window again after it has
        // moved.
        auto scoped = capture_scope(fakes::desktop_of(fake), std::nullopt, target, {TargetKind::display, 0}, 200);
        ASSERT_TRUE(scoped) << c.name << ": " << scoped.error();
        const std::string place =
            scoped->window ? fmt::format("{},{}", scoped->window->x, scoped->window->y) : std::string("none");
        EXPECT_EQ(place, c.expected) << c.name;
        EXPECT_EQ(fake->calls("list_windows"), c.listings) << c.name;
        EXPECT_EQ(fake->calls("grab"), 1) << c.name;
    }
}

TEST(CaptureVerified, CatchesAWindowThatMovesDuringTheCapture) {
    auto fake = covered_scene();
    // The window moves only once the first grab is done, so a check made before the capture passes
    // and only one made after it can see y 101.
    fake->after_call("grab", 1, [](FakeDesktop& d) { d.find(20)->frame.y = 101; });
    EXPECT_EQ(capture_verified(fakes::desktop_of(fake), target, {TargetKind::display, 0}).error(),
              "The target window moved or resized. Ask again to refresh the action.");
    // The same call on an untouched scene succeeds, which ties the refusal above to the move.
    auto still = covered_scene();
    EXPECT_TRUE(capture_verified(fakes::desktop_of(still), target, {TargetKind::display, 0}));
}

TEST(CaptureForAction, ComparesTheFrameAndChecksCoverTwice) {
    auto fake = covered_scene();
    auto desktop = fakes::desktop_of(fake);
    const Target display0{TargetKind::display, 0};
    // Equals the frame a capture of the first display gives in this scene: 1920 is below the 2560
    // limit, so image and screen have the same size.
    Frame observed{{1920, 1080}, {0, 0}, {1920, 1080}, 0};
    const Point aim[] = {{200, 200}};
    EXPECT_EQ(outcome(capture_for_action(desktop, target, aim, display0, observed)), "ok");
    // Without a target window the frame still has to match.
    EXPECT_EQ(outcome(capture_for_action(desktop, std::nullopt, aim, display0, observed)), "ok");
    // A resolution change at the same origin.
    fake->displays_list[0].width = 2560u;
    // The origin and the target window are unchanged, so only comparing the sizes reveals the new
    // resolution.
    EXPECT_EQ(outcome(capture_for_action(desktop, target, aim, display0, observed)),
              "The screen or window moved. Ask again before acting.");
    // Puts the size back, or the next call would be refused for its frame before the cover could
    // matter.
    fake->displays_list[0].width = 1920u;
    // A window moving in front during the capture.
    fake->after_call("grab", fake->calls("grab") + 1, [](FakeDesktop& d) { d.find(10)->frame = {150, 150, 100, 100}; });
    // The hook is set for the next grab, counted from those already made. It puts window 10 at 150
    // to 250 both ways, over the aim point (200, 200). The check before the capture still finds
    // the point clear, so this refusal comes from the second check.
    EXPECT_EQ(outcome(capture_for_action(desktop, target, aim, display0, observed)),
              "Another window covers the target control. Reveal it and ask again.");
    Frame nan_frame = observed;
    // NaN equals nothing, not even itself, so a frame holding one can never match and is refused.
    nan_frame.menu_bar_pt = nan;
    // Window 10 goes back to its corner, so the refusal below cannot come from a covered aim
    // point.
    fake->find(10)->frame = {450, 350, 100, 100};
    EXPECT_EQ(outcome(capture_for_action(desktop, std::nullopt, aim, display0, nan_frame)),
              "The screen or window moved. Ask again before acting.");
}

}  // namespace
}  // namespace kavri::capture
