/*
 * Takes a plan through to desktop input and checks each stage: the box is mapped to screen pixels,
 * the observation is checked, the plan is consumed, input is sent with its pauses, and two
 * pictures of the target region are compared. The action tests build a Rig, alter its inputs or
 * its fake desktop, call run(), and read the outcome beside the log. Input, pauses and screen
 * changes share one fake, so the log gives their order and a hook can change the screen between
 * two steps. The remaining tests call the mapping, rounding, cropping, change measure and pointer
 * reading directly.
 */
#include "interaction/executor.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "fakes/fake_desktop.hpp"

namespace kavri::interaction {
namespace {

using capture::Act;
using capture::Box;
using capture::Plan;
using capture::TargetKind;
using fakes::FakeDesktop;

// An ordered comparison with NaN is false, so a bounds test such as x > width does not catch it.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// A display left of the primary one: origin (-1920, 0), 2000 × 1000, model image 1000 × 500,
// so a model pixel is two desktop pixels.
struct Rig {
    // One object serves as both desktop and input device, so a hook fired by an input step can
    // alter what the next picture shows.
    std::shared_ptr<FakeDesktop> fake = std::make_shared<FakeDesktop>();
    ActionDesk desk;
    ActionInputs inputs;
    // While unset, the matching closure succeeds; a value is returned as its error. The closures
    // read these when called, so a hook can set one in the middle of a run.
    std::optional<std::string> expired, clear_fails;
    // Counts successful consumptions only: a clear_plan that fails through clear_fails leaves it
    // alone.
    int cleared = 0;

    // The closures below hold this, so a copied Rig would go on using the members of the first
    // one. Use a Rig where it was built.
    Rig() {
        // The displays meet at x = 80, as -1920 + 2000 = 80. The one acted on is not the primary,
        // so a sum that drops the negative origin lands elsewhere.
        fake->add_display(4, -1920, 0, 2000, 1000);
        fake->add_display(5, 80, 0, 1920, 1080, true);
        desk.desktop = fakes::desktop_of(fake);
        desk.input = fake;
        desk.capture_wait = std::chrono::seconds(30);  // loaded machines; the bound itself is tested elsewhere
        // Logs the pause instead of waiting it out, so a test can check its length and its place
        // among the input steps. The lock is the fake's own because the log is shared with it.
        desk.sleep = [this](std::chrono::milliseconds d) {
            std::lock_guard lock(fake->mutex);
            fake->log.push_back("sleep " + std::to_string(d.count()));
        };
        // Expects the context_id set in the inputs below, which proves that the executor passes it
        // through unchanged.
        desk.observation.check_current = [this](std::uint64_t id) -> std::expected<void, std::string> {
            EXPECT_EQ(id, 77u);
            if (expired) return std::unexpected(*expired);
            return {};
        };
        desk.observation.clear_plan = [this](std::uint64_t) -> std::expected<void, std::string> {
            if (clear_fails) return std::unexpected(*clear_fails);
            ++cleared;
            return {};
        };
        inputs.plan.kind = Act::click;
        // The fields run top, left, bottom, right: 200 to 300 across and 100 to 150 down, centred
        // on (250, 125) in the model image. On the desktop that is -1920 + 250 × 2 = -1420 and 125
        // × 2 = 250.
        inputs.plan.target = Box{100, 200, 150, 300};
        inputs.scope = {TargetKind::display, 4};
        // Image and screen size are equal here, so the factor of two comes from model_size alone.
        inputs.frame = {{2000, 1000}, {-1920, 0}, {2000, 1000}, 0};
        inputs.model_size = {1000, 500};
        inputs.context_id = 77;
    }
    // The screen changes (the display turns another colour) after the named input step.
    void changes_after(const std::string& step) {
        // The 1 picks the first call of that step. The whole display takes the new colour, so the
        // compared region differs nearly everywhere, wherever the target lies.
        fake->after_call(step, 1, [](FakeDesktop& d) { d.display_colours[4] = {250, 10, 10, 255}; });
    }
    // An error means the action stopped. A screen that did not change or could not be checked
    // still gives a value, with the doubt put into its message.
    std::expected<ActOutcome, std::string> run() { return run_action(desk, inputs); }
};

TEST(BoxMapping, ScalesByScreenOverModelSizeAndAddsTheOrigin) {
    Rig rig;
    // The left edge is -1920 + 200 × 2 = -1520 and the width is (300 - 200) × 2 = 200.
    auto rect = capture::box_to_desktop(rig.inputs.plan.target, rig.inputs.frame, rig.inputs.model_size);
    EXPECT_EQ(rect.x, -1520);
    EXPECT_EQ(rect.y, 200);
    EXPECT_EQ(rect.w, 200);
    EXPECT_EQ(rect.h, 100);
    EXPECT_EQ(capture::centre(rect).x, -1420);
    EXPECT_EQ(capture::centre(rect).y, 250);
    // The mapping does not refuse a zero model width itself. It yields an x that is not finite,
    // which callers have to look for.
    auto zero = capture::box_to_desktop(rig.inputs.plan.target, rig.inputs.frame, {0, 500});
    EXPECT_FALSE(std::isfinite(zero.x));
}

// Large finite values are clamped to the ends of the 32-bit range, so 1e12 still gives a number,
// while NaN and infinity give none.
TEST(RoundToI32, HalvesAwayFromZeroAndRefusesWhatIsNotFinite) {
    EXPECT_EQ(capture::round_to_i32(100.5), 101);
    EXPECT_EQ(capture::round_to_i32(-40.5), -41);
    EXPECT_EQ(capture::round_to_i32(100.4), 100);
    EXPECT_EQ(capture::round_to_i32(40.6), 41);
    EXPECT_EQ(capture::round_to_i32(1e12), INT32_MAX);
    EXPECT_EQ(capture::round_to_i32(-1e12), INT32_MIN);
    EXPECT_EQ(capture::round_to_i32(nan), std::nullopt);
    EXPECT_EQ(capture::round_to_i32(inf), std::nullopt);
}

// The kinds share one frame: open, move, a pause, the kind's own steps, close, and a last pause
// before the screen is looked at again. Only the middle differs between cases.
TEST(PerformAction, SendsEachKindsStepsWithItsPausesThenVerifies) {
    struct Case {
        const char* name;
        // Edits the click plan that Rig built; an empty body leaves it as it is.
        std::function<void(Plan&)> plan;
        std::vector<std::string> steps;  // after "open", "move_to -1420,250", "sleep 70"
        std::string message;
    };
    // Labels are trimmed, and one made only of blanks, the no-break space included, falls back to
    // the coordinates. Typed text is counted in characters: the é takes two bytes, yet the count
    // is 5. Scroll amounts past 120 in either direction are cut to 120.
    const Case cases[] = {
        {"click", [](Plan&) {}, {"click left"}, "clicked -1420,250"},
        {"click with a label", [](Plan& p) { p.label = "  Save  "; }, {"click left"}, "clicked Save"},
        {"click with a blank label", [](Plan& p) { p.label = " \u00a0 "; }, {"click left"}, "clicked -1420,250"},
        {"double click", [](Plan& p) { p.kind = Act::double_click; }, {"click left", "sleep 80", "click left"},
         "clicked -1420,250"},
        {"right click", [](Plan& p) { p.kind = Act::right_click; }, {"click right"}, "clicked -1420,250"},
        {"scroll up", [](Plan& p) { p.kind = Act::scroll; p.amount = -3; }, {"scroll -3"}, "scrolled -3"},
        {"scroll by zero", [](Plan& p) { p.kind = Act::scroll; }, {"scroll 0"}, "scrolled 0"},
        // The service's amount is bounded by what one screen can use, and the sentence says what was sent.
        {"scroll one screen down", [](Plan& p) { p.kind = Act::scroll; p.amount = 120; }, {"scroll 120"}, "scrolled 120"},
        {"scroll far down", [](Plan& p) { p.kind = Act::scroll; p.amount = INT32_MAX; }, {"scroll 120"}, "scrolled 120"},
        {"scroll far up", [](Plan& p) { p.kind = Act::scroll; p.amount = INT32_MIN; }, {"scroll -120"}, "scrolled -120"},
        {"type", [](Plan& p) { p.kind = Act::type; p.text = "h\u00e9llo"; },
         {"click left", "sleep 90", "type h\u00e9llo"}, "typed 5 characters"},
        {"type nothing", [](Plan& p) { p.kind = Act::type; }, {"click left", "sleep 90", "type "}, "typed 0 characters"},
        {"a click with a destination goes to the target", [](Plan& p) { p.to = Box{0, 0, 10, 10}; }, {"click left"},
         "clicked -1420,250"},
    };
    for (const auto& c : cases) {
        Rig rig;
        c.plan(rig.inputs.plan);
        // Close falls after the first picture and before the second, so the two differ. Without
        // the change the messages would also say that nothing on screen changed.
        rig.changes_after("close");
        auto outcome = rig.run();
        // The streamed part is evaluated only when the assertion fails. That matters, as calling
        // error() on a result that holds a value is undefined.
        ASSERT_TRUE(outcome) << c.name << ": " << outcome.error();
        EXPECT_EQ(outcome->message, c.message) << c.name;
        EXPECT_TRUE(outcome->changed) << c.name;
        EXPECT_GT(outcome->changed_fraction, 0.9) << c.name;
        std::vector<std::string> expected{"open", "move_to -1420,250", "sleep 70"};
        expected.insert(expected.end(), c.steps.begin(), c.steps.end());
        expected.insert(expected.end(), {"close", "sleep 260"});
        EXPECT_EQ(rig.fake->input_log(), expected) << c.name;
        // One run consumes the plan once, also where the kind sends two clicks.
        EXPECT_EQ(rig.cleared, 1) << c.name;
    }
}

// The program's own drawing still on the screen where the pictures are compared would read as a
// change: a result is only called verified when it was off the screen for both pictures.
TEST(PerformAction, ReadsUnverifiedWhenOwnDrawingMayBeInEitherPicture) {
    // 0 picks the request before the first picture, 1 the one before the second.
    for (int drawn_at : {0, 1}) {
        Rig rig;
        rig.changes_after("close");
        std::vector<capture::ScreenRect> asked;
        // Returns whether the drawing is off the screen. The present call's index is the size
        // after the push less one: the second call gives 2 - 1 = 1 and so returns false when
        // drawn_at is 1.
        rig.desk.overlay_off = [&](std::optional<capture::ScreenRect> rect) {
            // A request without a region becomes an empty rectangle, which the size checks below
            // then fail.
            asked.push_back(rect.value_or(capture::ScreenRect{}));
            return static_cast<int>(asked.size()) - 1 != drawn_at;
        };
        auto outcome = rig.run();
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(outcome->message, "clicked -1420,250; the result could not be checked") << drawn_at;
        // The screen did change at close, yet the outcome must not claim it, because the
        // difference could be the program's own drawing.
        EXPECT_FALSE(outcome->changed);
        ASSERT_EQ(asked.size(), 2u);
        for (const auto& rect : asked) {  // the checked region with the crop's margin
            // Six pixels are added on each side: -1520 - 6 = -1526, and the width becomes 200 + 2
            // × 6 = 212.
            EXPECT_EQ(rect.x, -1526);
            EXPECT_EQ(rect.y, 194);
            EXPECT_EQ(rect.w, 212);
            EXPECT_EQ(rect.h, 112);
        }
    }
}

TEST(PerformAction, DragsAlongTheEasedPathAndLandsOnTheDestination) {
    Rig rig;
    rig.inputs.plan.kind = Act::drag;
    rig.inputs.plan.to = Box{100, 215, 150, 315};  // 30 desktop pixels to the right
    // No screen change is arranged, so the message has to say that nothing changed although the
    // drag itself went through.
    auto outcome = rig.run();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->message, "dragged to -1390,250, but nothing on screen changed");
    EXPECT_FALSE(outcome->changed);
    auto log = rig.fake->input_log();
    // Guards begin() + 5 and log[5] below.
    ASSERT_GE(log.size(), 6u);
    EXPECT_EQ(std::vector(log.begin(), log.begin() + 5),
              (std::vector<std::string>{"open", "move_to -1420,250", "sleep 70", "press left", "sleep 140"}));
    int moved = 0, pauses = 0;
    std::size_t i = 5;
    // Adds up the horizontal moves. The text after the eight characters of "move_by " starts with
    // the x distance, and stoi stops at the first character that is not part of the number.
    for (; i < log.size() && (log[i].starts_with("move_by") || log[i] == "sleep 20"); ++i) {
        if (log[i] == "sleep 20") ++pauses;
        else moved += std::stoi(log[i].substr(8));
    }
    // The pauses count the path's steps, since a step that rounds to no move is still waited for.
    // The sum of the moves, not their number, shows that rounding loses no distance on the way.
    EXPECT_EQ(pauses, 30);
    EXPECT_EQ(moved, 30);
    EXPECT_EQ(log[5], "sleep 20");  // the first eased step rounds to no move at all
    EXPECT_EQ(std::vector(log.begin() + static_cast<long>(i), log.end()),
              (std::vector<std::string>{"sleep 140", "release left", "close", "sleep 260"}));
}

TEST(PerformAction, ADragOntoItsStartSendsNoMoveButStillPauses) {
    Rig rig;
    rig.inputs.plan.kind = Act::drag;
    // The centre becomes -1920 + 250.1 × 2 = -1419.8 and 125.1 × 2 = 250.2, which round to -1420
    // and 250.
    rig.inputs.plan.to = Box{100.1, 200.1, 150.1, 300.1};  // rounds to the same point
    ASSERT_TRUE(rig.run());
    auto log = rig.fake->input_log();
    EXPECT_EQ(std::ranges::count(log, std::string("sleep 20")), 30);
    EXPECT_EQ(std::ranges::count_if(log, [](const std::string& s) { return s.starts_with("move_by"); }), 0);
}

struct Failure {
    const char* name;
    std::function<void(Rig&)> scene;
    std::string error;
    // Whether clear_plan succeeded. Errors up to that point come back as they are; later ones are
    // wrapped in the warning that input may have been sent.
    bool consumed;
    // Whether the move to the target was tried, which the log shows even when that call is the one
    // that fails.
    bool any_input;
};

TEST(PerformAction, FailuresBeforeAndAfterThePlanIsConsumed) {
    const char* region = "The target region is outside the capture. Ask again before acting.";
    // The wrapping starts with consumption, not with input: a drag without a destination gets it
    // although the pointer was not moved.
    auto wrapped = [](const std::string& cause) {
        return "The action stopped and may have sent input: " + cause + ". Ask again before retrying.";
    };
    // Failures of the picture, the geometry, the observation and the text length leave the plan in
    // place. The box right of the capture starts at -1920 + 2000 × 2 = 2080, far past the
    // display's edge at 80. A destination that is NaN stops even a click, though a click does not
    // go there, and does so only after the plan is consumed.
    const Failure cases[] = {
        {"the recapture fails", [](Rig& r) { r.fake->grab_error = "XShm refused"; }, "XShm refused", false, false},
        {"the display changed resolution", [](Rig& r) { r.fake->displays_list[0].width = 2001u; },
         "The screen or window moved. Ask again before acting.", false, false},
        {"a zero model width", [](Rig& r) { r.inputs.model_size = {0, 500}; }, region, false, false},
        {"a zero model height", [](Rig& r) { r.inputs.model_size = {1000, 0}; }, region, false, false},
        {"a NaN box", [](Rig& r) { r.inputs.plan.target.left = nan; }, region, false, false},
        {"an infinite box", [](Rig& r) { r.inputs.plan.target.bottom = inf; }, region, false, false},
        {"a box right of the capture", [](Rig& r) { r.inputs.plan.target = Box{0, 2000, 10, 2100}; }, region, false,
         false},
        {"the observation expired", [](Rig& r) { r.expired = "That screen observation has expired. Ask again before acting."; },
         "That screen observation has expired. Ask again before acting.", false, false},
        {"the lock is poisoned", [](Rig& r) { r.clear_fails = "state poisoned"; }, "state poisoned", false, false},
        {"a drag without a destination", [](Rig& r) { r.inputs.plan.kind = Act::drag; },
         wrapped("a drag needs somewhere to go"), true, false},
        {"a destination that is not a number", [](Rig& r) { r.inputs.plan.to = Box{nan, 0, 10, 10}; },
         wrapped("the action has invalid screen coordinates"), true, false},
        // An infinite destination widens the checked region to infinity, which no crop holds.
        {"an infinite destination", [](Rig& r) { r.inputs.plan.to = Box{0, 0, inf, 10}; }, region, false, false},
        {"no input system", [](Rig& r) { r.fake->input_failures["open"] = "no XTest"; },
         wrapped("could not reach the input system: no XTest"), true, false},
        {"the move fails", [](Rig& r) { r.fake->input_failures["move_to"] = "BadValue"; },
         wrapped("could not move the pointer: BadValue"), true, true},
        {"the click fails", [](Rig& r) { r.fake->input_failures["click"] = "BadAccess"; },
         wrapped("could not click: BadAccess"), true, true},
        {"the second click fails", [](Rig& r) {
             r.inputs.plan.kind = Act::double_click;
             // The first click goes through and the second fails, so the error comes when input
             // has already been sent.
             r.fake->input_failures["click"] = "lost";
             r.fake->input_fail_from["click"] = 2;
         }, wrapped("could not click: lost"), true, true},
        {"scrolling fails", [](Rig& r) { r.inputs.plan.kind = Act::scroll; r.fake->input_failures["scroll"] = "x"; },
         wrapped("could not scroll: x"), true, true},
        {"typing fails", [](Rig& r) { r.inputs.plan.kind = Act::type; r.fake->input_failures["type"] = "no key"; },
         wrapped("could not type: no key"), true, true},
        {"a text beyond the typing bound", [](Rig& r) {
             r.inputs.plan.kind = Act::type;
             // One character over the bound refuses the whole text before the plan is consumed;
             // nothing is cut to fit.
             r.inputs.plan.text = std::string(most_typed_chars + 1, 'a');
         }, "That text is too long for Kavri to type (16385 characters; at most 16384 in one step). Type or paste it "
            "yourself.", false, false},
    };
    for (const auto& c : cases) {
        Rig rig;
        c.scene(rig);
        auto outcome = rig.run();
        ASSERT_FALSE(outcome) << c.name;
        EXPECT_EQ(outcome.error(), c.error) << c.name;
        EXPECT_EQ(rig.cleared, c.consumed ? 1 : 0) << c.name;
        const auto log = rig.fake->input_log();
        EXPECT_EQ(std::ranges::count(log, std::string("move_to -1420,250")) > 0, c.any_input) << c.name;
        // No failure may leave a mouse button down, whichever step it came from.
        EXPECT_TRUE(rig.fake->held.empty()) << c.name;
    }
}

// Escape, a dismissed bar and the keyboard focus are looked at between runs, so the stops here
// fall on run boundaries: after 0, 256 or 512 characters.
TEST(PerformAction, ALongTextGoesInRunsAndStopsWhenAskedSayingHowMuchWentIn) {
    // 600 characters, the 256th of two bytes: runs of 256, 256 and 88 characters.
    const std::string text = std::string(255, 'a') + "\u00e9" + std::string(344, 'b');
    static constexpr platform::WindowHandle own_window = 3;
    // Puts up a window that belongs to the program itself and gives it the foreground. Text sent
    // then would land in the program's own window.
    auto own_focus = [](FakeDesktop& d) {
        d.add_window(own_window, {0, 0, 100, 100}, d.own);
        d.foreground_window = own_window;
    };
    struct Case {
        const char* name;
        std::function<void(Rig&)> scene;
        std::size_t runs;           // type steps sent
        std::string stop;           // empty: typed to the end
    };
    // For the dismissed bar, expired is set while the action runs, so check_current passes at the
    // start and refuses before the third run. Its own text does not reach the caller; the typing
    // message takes its place. With the focus lost before any text, the click on the target has
    // already gone out, so the warning about sent input still applies.
    const Case cases[] = {
        {"to the end", [](Rig&) {}, 3, ""},
        {"Escape after the first run",
         [](Rig& r) { r.fake->after_call("type", 1, [](FakeDesktop& d) { d.escape = true; }); }, 1,
         "typing stopped after 256 of 600 characters: Escape was pressed"},
        {"the bar dismissed after the second run",
         [](Rig& r) { r.fake->after_call("type", 2, [&r](FakeDesktop&) { r.expired = "expired"; }); }, 2,
         "typing stopped after 512 of 600 characters: the bar was dismissed or opened"},
        {"Kavri's window focused before any text", [&](Rig& r) { own_focus(*r.fake); }, 0,
         "typing stopped after 0 of 600 characters: a Kavri window has the keyboard focus"},
        {"Kavri's window focused after the first run", [&](Rig& r) { r.fake->after_call("type", 1, own_focus); }, 1,
         "typing stopped after 256 of 600 characters: a Kavri window has the keyboard focus"},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.inputs.plan.kind = Act::type;
        rig.inputs.plan.text = text;
        rig.changes_after("close");
        c.scene(rig);
        auto outcome = rig.run();
        std::string typed;
        std::size_t runs = 0;
        // Joins the text of the runs, cutting the five characters of "type " from each entry.
        for (const auto& entry : rig.fake->input_log())
            if (entry.starts_with("type ")) typed += entry.substr(5), ++runs;
        EXPECT_EQ(runs, c.runs) << c.name;
        if (c.stop.empty()) {
            ASSERT_TRUE(outcome) << c.name << ": " << outcome.error();
            EXPECT_EQ(outcome->message, "typed 600 characters") << c.name;
            EXPECT_EQ(typed, text) << c.name;
            continue;
        }
        ASSERT_FALSE(outcome) << c.name;
        EXPECT_EQ(outcome.error(), "The action stopped and may have sent input: " + c.stop + ". Ask again before retrying.")
            << c.name;
        // The comparison is in bytes: after one run typed holds 257 of them for 256 characters, as
        // the last is the two-byte é. Runs cut by bytes would split it.
        EXPECT_EQ(typed, text.substr(0, typed.size())) << c.name << ": whole characters, in order";
        // A stop between runs must still close the input device.
        EXPECT_EQ(rig.fake->input_log().back(), "close") << c.name;
    }
}

TEST(PerformAction, ADragFailingPartWayNeverLeavesTheButtonDown) {
    struct Case {
        const char* name;
        std::string step;
        int from;
        std::string error;
    };
    // A failing press is followed by a release too, since an error from the call does not prove
    // that the button stayed up.
    const Case cases[] = {
        {"the press", "press", 1, "could not press: X"},
        {"the third path step", "move_by", 3, "could not drag: X"},
        {"the release", "release", 1, "could not release: X"},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.inputs.plan.kind = Act::drag;
        // The destination's centre is (-1020, 650), 400 pixels away in both directions, so the
        // path has a third move that can fail.
        rig.inputs.plan.to = Box{300, 400, 350, 500};
        rig.fake->input_failures[c.step] = "X";
        // Calls before this number succeed: with 3, two moves go through while the button is held.
        rig.fake->input_fail_from[c.step] = c.from;
        auto outcome = rig.run();
        ASSERT_FALSE(outcome) << c.name;
        EXPECT_EQ(outcome.error(), "The action stopped and may have sent input: " + c.error + ". Ask again before retrying.")
            << c.name;
        EXPECT_TRUE(rig.fake->held.empty()) << c.name;
        auto log = rig.fake->input_log();
        // Looks for the attempt, which is logged even where the release is the failing step.
        EXPECT_TRUE(std::ranges::any_of(log, [](const std::string& s) { return s.starts_with("release left"); }))
            << c.name;
        EXPECT_EQ(log.back(), "close") << c.name;
    }
}

// The input has gone out by the time of the second picture, so failing to take it does not turn
// the action into an error. A caller told of an error might send the same click again.
TEST(PerformAction, VerificationThatCannotRunIsReportedAsUnverified) {
    Rig rig;
    rig.fake->add_window(9, {100, 100, 400, 300});
    rig.inputs.scope = {TargetKind::window, 9};
    // Image, screen and model sizes are equal, so the scale is one: the box's centre (15, 15) plus
    // the window's origin (100, 100) gives 115,115.
    rig.inputs.frame = {{400, 300}, {100, 100}, {400, 300}, 0};
    rig.inputs.model_size = {400, 300};
    rig.inputs.plan.target = Box{10, 10, 20, 20};
    // The window closes during the pause before the verification.
    rig.fake->after_call("close", 1, [](FakeDesktop& d) { d.windows_stack.clear(); });
    auto outcome = rig.run();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->message, "clicked 115,115; the screen changed or could not be recaptured, so the result is unverified");
    EXPECT_FALSE(outcome->changed);
    EXPECT_EQ(outcome->changed_fraction, 0);
}

TEST(CropTargetRegion, WidensBySixPixelsAndRefusesWhatMapsOutside) {
    auto image = fakes::flat_image(100, 50, {1, 2, 3, 255});
    const capture::Frame frame{{100, 50}, {0, 0}, {100, 50}, 0};
    // With the margin, y runs from 10 - 6 = 4 to 20 + 6 = 26, hence the height of 22.
    auto crop = crop_target_region(image, {10, 10, 20, 10}, frame);
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->width, 32u);  // 4 … 36
    EXPECT_EQ(crop->height, 22u);
    EXPECT_EQ(crop->pixels[0], 1);
    // Scaled image: half the screen size.
    auto half = crop_target_region(fakes::flat_image(50, 25, {0, 0, 0, 255}), {10, 10, 20, 10},
                                   {{50, 25}, {0, 0}, {100, 50}, 0});
    ASSERT_TRUE(half);
    EXPECT_EQ(half->width, 16u);  // floor(2) … ceil(18)
    struct Bad {
        const char* name;
        capture::ScreenRect rect;
        capture::Frame frame;
    };
    // Even widened to start at 194, the first rectangle lies past the width of 100. The others
    // lead to values that are not finite and must be refused before they become pixel indices, as
    // converting NaN or infinity to an integer is undefined.
    const Bad bad[] = {
        {"entirely right", {200, 10, 20, 10}, frame},
        {"NaN", {nan, 10, 20, 10}, frame},
        {"infinite size", {10, 10, inf, 10}, frame},
        {"zero screen width", {10, 10, 20, 10}, {{100, 50}, {0, 0}, {0, 50}, 0}},
        {"NaN origin", {10, 10, 20, 10}, {{100, 50}, {nan, 0}, {100, 50}, 0}},
    };
    for (const auto& b : bad) EXPECT_FALSE(crop_target_region(image, b.rect, b.frame)) << b.name;
}

TEST(ChangedFraction, ComparesEverySecondPixelOfTheRunOnRgbOnly) {
    // Of the 10,000 pixels the 5,000 even-numbered ones are compared, so one changed sample weighs
    // 1/5000.
    auto before = fakes::flat_image(100, 100, {100, 100, 100, 255});
    // Changes count pixels that lie step apart, starting at pixel 0; a step of 2 therefore hits
    // only pixels that are compared.
    auto with = [&](int count, int step, std::array<int, 4> delta) {
        auto after = before;
        for (int i = 0, changed = 0; changed < count; i += step, ++changed)
            for (int k = 0; k < 4; ++k) after.pixels[static_cast<std::size_t>(i) * 4 + k] += static_cast<std::uint8_t>(delta[k]);
        return changed_fraction(before, after);
    };
    // 75 / 5000 = 0.015, and one more pixel gives 0.0152.
    EXPECT_EQ(with(75, 2, {19, 0, 0, 0}), 0.015);  // exactly the threshold: not a change
    EXPECT_GT(with(76, 2, {19, 0, 0, 0}), 0.015);
    // A pixel counts when its channel differences add up to more than 18; a sum of exactly 18 is
    // ignored.
    EXPECT_EQ(with(5000, 2, {6, 6, 6, 0}), 0);      // 18 in all
    EXPECT_EQ(with(5000, 2, {7, 6, 6, 0}), 1);      // 19
    // In a byte 255 + 100 wraps to 99, a large difference, but alpha stays out of the sum.
    EXPECT_EQ(with(5000, 2, {0, 0, 0, 100}), 0);    // alpha only
    auto odd = before;
    // Red drops by 100, far over the limit of 18, so the zero below can only come from the pixels'
    // position.
    for (std::size_t i = 1; i < 10000; i += 2) odd.pixels[i * 4] = 0;
    EXPECT_EQ(changed_fraction(before, odd), 0);    // odd pixels of the run are not looked at
}

TEST(PointerLocation, ReadsThePointerOrPassesTheFailureOn) {
    FakeDesktop fake;
    fake.pointer = {-5, 7};
    auto p = pointer_location(fake);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->x, -5);
    EXPECT_EQ(p->y, 7);
    // The fake still holds a position, so this shows that the error wins over it.
    fake.pointer_error = "cannot open the X display :9";
    EXPECT_EQ(pointer_location(fake).error(), "cannot open the X display :9");
}

}  // namespace
}  // namespace kavri::interaction
