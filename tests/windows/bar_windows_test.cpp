// The bar and overlay closures against the recording window layer: which window calls and which
// events (with their exact payload bytes) go out, in order.
#include <gtest/gtest.h>

#include "windows/answer_closures.hpp"
#include "windows/bar_state.hpp"
#include "windows/bar_window.hpp"
#include "windows/explore_closures.hpp"
#include "windows/gesture_closures.hpp"
#include "windows/overlay_window.hpp"
#include "fakes/recording_windows.hpp"
#include "wire/codec.hpp"

namespace kavri::app {
namespace {

using fakes::Journal;

// Gives each test its own recording windows and session. Window calls, events and shortcut calls
// land in one journal, so a single comparison checks both what happened and in which order.
struct BarTest : ::testing::Test {
    fakes::RecordingWindows w;

    // Opens the bar and begins one interaction; answers its context id.
    std::uint64_t begin() {
        // Opening moves the generation to 1 and beginning moves it to 2, so the id returned here
        // is 2 on a new fixture; that is the number in the "coach 2" entries below. The journal is
        // emptied so that tests see their own calls alone.
        EXPECT_TRUE(ui_open_bar(w.ui));
        auto id = ui_begin_interaction(w.ui);
        EXPECT_TRUE(id);
        w.take();
        return *id;
    }
    // Returns a copy, so a session kept in a variable does not follow later changes.
    Session session() { return *w.session.with([](Session& s) { return s; }); }
};

// The first four numbers are the captured area on the desktop, the last two the image's size in
// pixels. Their ratio is the capture scale: 2880 image pixels over 1920 gives 1.5.
Frame frame_of(double x, double y, double width, double height, std::uint32_t iw, std::uint32_t ih) {
    Frame frame;
    frame.image_size = {iw, ih};
    frame.screen_origin = {x, y};
    frame.screen_size = {width, height};
    return frame;
}

TEST(MapBoxes, ExampleAndNonFiniteBoxes) {
    const Frame frame = frame_of(1920, 0, 2000, 1000, 2000, 1000);
    // Boxes are top, left, bottom, right in model pixels, rings are x, y, width, height relative
    // to the overlay. The screen is twice the model size, so x = 1920 + 200 * 2 - 1920 = 400, y =
    // 100 * 2 = 200, width = (400 - 200) * 2 = 400 and height = (150 - 100) * 2 = 100.
    const auto rings = map_boxes_to_screen({{"Save", {100, 200, 150, 400}}}, frame, {1920, 0}, {1000, 500});
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_EQ(rings[0], (Ring{400, 200, 400, 100, "Save"}));
    EXPECT_EQ(wire::to_text(rings), R"([{"x":400.0,"y":200.0,"w":400.0,"h":100.0,"label":"Save"}])");
    EXPECT_TRUE(map_boxes_to_screen({}, frame, {0, 0}, {1000, 500}).empty());

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        wire::Box box;
        ModelSize model;
    };
    // A model side of zero would mean dividing by zero, and a NaN or infinite edge has no place on
    // screen. Each of these must give no ring at all, both from the single mapping and from the
    // list.
    const Case never_drawn[] = {
        {{100, 200, 150, 400}, {0, 500}}, {{100, 200, 150, 400}, {1000, 0}}, {{nan, 200, 150, 400}, {1000, 500}},
        {{100, 200, inf, 400}, {1000, 500}}, {{100, -inf, 150, 400}, {1000, 500}},
    };
    for (const auto& c : never_drawn) {
        EXPECT_FALSE(map_box({"x", c.box}, frame, {0, 0}, c.model)) << c.box.top << " " << c.model.width;
        EXPECT_TRUE(map_boxes_to_screen({{"x", c.box}}, frame, {0, 0}, c.model).empty());
    }
}

TEST(BarWidth, FollowsTheMonitor) {
    struct Case {
        double monitor;
        double scale;
        int width;
    };
    // The widths fit 42 % of the monitor, held between 560 and 704 times the scale. 1366 gives
    // 573.7, so 574; 1280 gives 537.6 and is raised to 560; 2560 at 1.5 gives 1075.2 and is cut to
    // 1056. A monitor width of 0 gets the upper limit.
    const Case cases[] = {{1920, 1.0, 704}, {1280, 1.0, 560}, {1600, 1.0, 672}, {1366, 1.0, 574},
                          {1920, 1.25, 806}, {2560, 1.5, 1056}, {3840, 2.0, 1408}, {0, 1.0, 704}, {0, 2.0, 1408}};
    for (const auto& c : cases) EXPECT_EQ(bar_width_px(c.monitor, c.scale), c.width) << c.monitor << "@" << c.scale;
}

TEST_F(BarTest, OpenShowsPlacesAndFocusesTheBar) {
    w.system.active = 0x777;  // another program's window
    w.system.pids[0x777] = 99;
    // The bar already has the width computed for this monitor, so opening records no set_position
    // or set_size.
    w.window("spotlight").extent = {704, 167};
    ASSERT_TRUE(ui_open_bar(w.ui));
    EXPECT_EQ(w.take(), (Journal{
                            "spotlight: show_inactive",
                            "spotlight: set_always_on_top true",
                            "system: activate 0xb0",
                            "spotlight: focus",
                            "event spotlight focus-input null",
                        }));
    EXPECT_EQ(session().generation, 1u);
    EXPECT_TRUE(session().bar_open);
    // The window that was in front is remembered before the bar takes focus, so that dismissing
    // can give activation back to it.
    EXPECT_EQ(w.bar.previous_foreground.load(), 0x777u);
    EXPECT_EQ(*ui_begin_interaction(w.ui), 2u);  // the first answer carries context id 2

    // Dismiss: the overlay is cleared, the bar told, and activation handed back; the page stays as
    // it was, so the bar's next show is not held back for a new drawing.
    w.system.existing.insert(0x777);
    ASSERT_TRUE(ui_dismiss_bar(w.ui));
    // Activation is handed back before the bar is hidden, while the bar is still on screen.
    EXPECT_EQ(w.take(), (Journal{
                            "event overlay clear null",
                            "event spotlight interaction-dismissed null",
                            "system: activate 0x777",
                            "spotlight: hide",
                        }));
    // Open, begin and dismiss each move the generation by one. That last step is what makes
    // context id 2 expire.
    EXPECT_EQ(session().generation, 3u);
    EXPECT_FALSE(session().bar_open);
    // The remembered window is used once and then forgotten, so a later hide cannot activate a
    // stale one.
    EXPECT_EQ(w.bar.previous_foreground.load(), 0u);
}

TEST_F(BarTest, OwnWindowsAreNotRememberedAndOtherForegroundsAreNotActivated) {
    w.system.active = 0x3A;  // our main window
    // This process id marks the window as our own. Such a window is not remembered, so dismissing
    // the bar will not bring it forward.
    w.system.pids[0x3A] = 4242;
    ASSERT_TRUE(ui_open_bar(w.ui));
    EXPECT_EQ(w.bar.previous_foreground.load(), 0u);
    // With a remembered window but another window in front, hiding activates nothing.
    w.bar.previous_foreground = 0x777;
    w.system.existing.insert(0x777);
    // The user has moved on to a third window, and handing activation to the remembered one would
    // take it away from them. The memory is still cleared.
    w.system.active = 0x555;
    w.take();
    ASSERT_TRUE(hide_spotlight(w.ui));
    EXPECT_EQ(w.take(), (Journal{"spotlight: hide"}));
    EXPECT_EQ(w.bar.previous_foreground.load(), 0u);
}

TEST_F(BarTest, FailedOpenMovesTheGenerationTwiceAndLeavesTheBarClosed) {
    w.remove("spotlight");
    EXPECT_EQ(ui_open_bar(w.ui).error(), "no spotlight");
    // Opening moves the generation once and undoing the failed open moves it again, so an id taken
    // in between could not pass as current.
    EXPECT_EQ(session().generation, 2u);
    EXPECT_FALSE(session().bar_open);
    EXPECT_EQ(ui_begin_interaction(w.ui).error(), "Open the bar before asking.");
}

TEST_F(BarTest, ToggleOpensThenDismisses) {
    ASSERT_TRUE(ui_toggle_bar(w.ui));
    EXPECT_TRUE(session().bar_open);
    ASSERT_TRUE(ui_toggle_bar(w.ui));
    EXPECT_FALSE(session().bar_open);
    w.remove("spotlight");
    EXPECT_EQ(ui_toggle_bar(w.ui).error(), "no spotlight");  // the open's failure is the toggle's
    // Marks the bar open although its window is gone, so that the toggle takes the dismiss branch
    // and that dismiss fails.
    w.session.with([](Session& s) { s.bar_open = true; });
    ASSERT_TRUE(ui_toggle_bar(w.ui));   // a failed dismiss is only logged
    EXPECT_EQ(w.error_output(), "dismiss: no spotlight\n");
}

TEST_F(BarTest, UserWidthStaysOnTheSameMonitor) {
    auto& bar = w.window("spotlight");
    bar.where = {100, 100};
    bar.extent = {600, 167};
    w.system.pointer_at = shell::DesktopRect{200, 200, 0, 0};
    // The resize keeps the bar's centre: it was at 100 + 600 / 2 = 400, so the new left edge is
    // 400 - 704 / 2 = 48. The height is left alone.
    place_spotlight(w.ui, bar);  // never placed: the width is computed
    EXPECT_EQ(w.take(), (Journal{"spotlight: set_position 48,100", "spotlight: set_size 704x167"}));
    bar.extent = {705, 167};  // 1 pixel off: placed again
    place_spotlight(w.ui, bar);
    EXPECT_EQ(w.take(), (Journal{"spotlight: set_position 48,100", "spotlight: set_size 704x167"}));
    // A difference of 2 pixels from the width last set counts as the user's own choice, while 1
    // pixel is taken for rounding. Nothing is moved or sized here.
    bar.extent = {706, 167};  // 2 pixels: the user's width
    place_spotlight(w.ui, bar);
    EXPECT_EQ(w.take(), Journal{});
    // The pointer on another monitor: centred in its work area and sized for it, the user's width
    // notwithstanding.
    w.system.monitors.push_back({1, {1920, 0, 1280, 800}, {1920, 0, 1280, 770}, 1.0});
    w.system.pointer_at = shell::DesktopRect{2000, 100, 0, 0};
    // The first move centres the bar at its old width, 1920 + (1280 - 706) / 2 = 2207, which puts
    // it on the new monitor. The second centres it for that monitor's width of 560: 1920 + (1280 -
    // 560) / 2 = 2280. Vertically it is (770 - 167) / 2 = 301, from the work area and not the full
    // height.
    place_spotlight(w.ui, bar);
    EXPECT_EQ(w.take(), (Journal{"spotlight: set_position 2207,301", "spotlight: set_position 2280,301",
                                 "spotlight: set_size 560x167"}));
    w.system.monitors.pop_back();
    bar.extent = {706, 167};
    // Dragged partly off the monitor: pulled back into the work area.
    bar.where = {1800, 1000};
    // The size is kept and only the corner moves: x = 1920 - 706 = 1214, and y = 873 puts the
    // bottom edge at 873 + 167 = 1040, the end of the work area.
    keep_on_monitor(w.ui, bar);
    EXPECT_EQ(w.take(), (Journal{"spotlight: set_position 1214,873"}));
}

TEST_F(BarTest, ResizeRefusesOutOfRangeSizes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Values just outside the limits, then NaN and infinity. NaN compares false with everything,
    // so a check written as "too small or too large" would let it through.
    const std::pair<double, double> refused[] = {{99.99, 300}, {2000.01, 300}, {300, 39.9}, {nan, 300}, {300, inf}};
    for (auto [width, height] : refused) EXPECT_EQ(resize_spotlight(w.ui, width, height).error(), "invalid panel size");
    EXPECT_EQ(w.take(), Journal{});
    // The limits apply to the page's own units, before scaling: 2000 is accepted and becomes 4000
    // physical pixels.
    w.window("spotlight").scale = 2.0;
    ASSERT_TRUE(resize_spotlight(w.ui, 100, 40));
    ASSERT_TRUE(resize_spotlight(w.ui, 2000, 2000));
    EXPECT_EQ(w.take(), (Journal{"spotlight: set_size 200x80", "spotlight: set_size 4000x4000"}));
    ASSERT_TRUE(drag_spotlight(w.ui));
    EXPECT_EQ(w.take(), (Journal{"spotlight: start_dragging"}));
    w.remove("spotlight");
    EXPECT_EQ(resize_spotlight(w.ui, 300, 300).error(), "no spotlight");
    EXPECT_EQ(drag_spotlight(w.ui).error(), "no spotlight");
    EXPECT_FALSE(spotlight_bounds(w.ui));
}

// The closures around captures and actions, each from a fresh interaction with a stored plan.
TEST_F(BarTest, GestureClosuresSendTheirEventsInOrder) {
    // The live gesture's event carries no preview or amount. The preview's event carries both, and
    // writes its missing end point as null.
    const wire::LiveGesture live{"drag", {10, 20}, wire::Point{30.5, 40}, 620};
    const wire::Gesture preview{wire::Act::click, {10, 20}, std::nullopt, 620, true, 0};
    struct Case {
        const char* name;
        std::function<Outcome(UiWindows&, std::uint64_t)> run;
        Journal journal;
    };
    // Each journal is the complete expected sequence. Three of the hides veil the bar's next show
    // first; clear_and_hide does not, like a dismissal. The preview goes out after the coach card
    // and does not show the overlay itself.
    const Case cases[] = {
        {"observation_clear", ui_observation_clear, {"event overlay clear null", "overlay: hide"}},
        {"hide_for_capture", ui_hide_for_capture,
         {"event overlay clear null", "overlay: hide", "spotlight: veil_next_show", "spotlight: hide"}},
        {"observation_taken", ui_observation_taken, {"overlay: show_inactive"}},
        {"hide_bar", ui_hide_bar, {"spotlight: veil_next_show", "spotlight: hide"}},
        {"check_clear", ui_check_clear, {"event overlay clear null", "spotlight: veil_next_show", "spotlight: hide"}},
        {"plan_clear", ui_plan_clear, {"overlay: set_ignore_cursor_events true", "event overlay clear null"}},
        {"clear_and_hide", ui_clear_and_hide, {"event overlay clear null", "spotlight: hide"}},
        {"act",
         [&](UiWindows& ui, std::uint64_t id) { return ui_act(ui, id, live); },
         {"overlay: show_inactive",
          R"(event overlay act {"kind":"drag","from":{"x":10.0,"y":20.0},"to":{"x":30.5,"y":40.0},"travel":620})"}},
        {"acting", ui_acting, {"event overlay act-done null", "event overlay acting true"}},
        {"finish_act", ui_finish_act,
         {"event overlay act-done null", "overlay: show_inactive", "spotlight: show_inactive",
          "spotlight: set_always_on_top true"}},
        {"preview_act",
         [&](UiWindows& ui, std::uint64_t id) { return ui_preview_act(ui, id, preview); },
         {"coach 2",
          R"(event overlay act {"kind":"click","from":{"x":10.0,"y":20.0},"to":null,"travel":620,"preview":true,"amount":0})"}},
        {"act_done", ui_act_done, {"event overlay act-done null"}},
    };
    for (const auto& c : cases) {
        // New windows for each case, so that no state passes from one closure to the next. Each
        // starts with the bar open and visible, one live interaction and an empty journal.
        fakes::RecordingWindows fresh;
        ASSERT_TRUE(ui_open_bar(fresh.ui));
        const auto id = *ui_begin_interaction(fresh.ui);
        fresh.window("spotlight").visible = true;
        fresh.take();
        ASSERT_TRUE(c.run(fresh.ui, id)) << c.name;
        EXPECT_EQ(fresh.take(), c.journal) << c.name;

        // The same closure for an expired interaction: its sentence, and nothing happens.
        auto stale = c.run(fresh.ui, id - 1);
        ASSERT_FALSE(stale) << c.name;
        EXPECT_EQ(stale.error(), kObservationExpired) << c.name;
        EXPECT_EQ(fresh.take(), Journal{}) << c.name;
    }
}

TEST_F(BarTest, GesturesWithoutAnOverlay) {
    const auto id = begin();
    w.remove("overlay");
    // Closures that clear, mark or tidy the overlay succeed quietly when there is none. The three
    // after them have to draw or show something there, so they report the missing window.
    EXPECT_TRUE(ui_observation_clear(w.ui, id));
    EXPECT_TRUE(ui_observation_taken(w.ui, id));
    EXPECT_TRUE(ui_plan_clear(w.ui, id));
    EXPECT_TRUE(ui_acting(w.ui, id));
    EXPECT_TRUE(ui_act_done(w.ui, id));
    EXPECT_EQ(w.take(), Journal{});
    EXPECT_EQ(ui_act(w.ui, id, {"click", {1, 2}, std::nullopt, 620}).error(), "no overlay");
    EXPECT_EQ(ui_finish_act(w.ui, id).error(), "no overlay");
    EXPECT_EQ(ui_preview_act(w.ui, id, {}).error(), "no overlay");
    EXPECT_EQ(w.take(), (Journal{"coach 2"}));  // the bar stays hidden
}

TEST_F(BarTest, NonFiniteGestureIsNeverSent) {
    const auto id = begin();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The closure still succeeds and shows the overlay, but no act event follows: JSON has no NaN,
    // so the page could not be given a usable point.
    ASSERT_TRUE(ui_act(w.ui, id, {"click", {nan, 2}, std::nullopt, 620}));
    EXPECT_EQ(w.take(), (Journal{"overlay: show_inactive"}));
}

// A successful reply that the tests below change as needed. Its highlight is top, left, bottom,
// right, so it becomes a ring at 412,230 with width 508 - 412 = 96 and height 258 - 230 = 28. The
// label is blank on purpose, to show the highlight's label taking its place.
learning::GroundRes found_answer() {
    learning::GroundRes res;
    res.found = true;
    res.highlight = wire::Highlight{"Save", {230, 412, 258, 508}};  // model pixels = desktop pixels
    res.confidence = 0.87;
    res.label = "";
    res.model_size = {1920, 1080};
    res.timing = {2.3, 3.1};
    res.also = {{"Close", {0, 0, 10, 10}}};
    res.action = wire::Json::parse(R"({"kind":"click","target":[230,412,258,508]})");
    return res;
}

TEST_F(BarTest, AskAnswerRecordsDrawsAndReplies) {
    const auto id = begin();
    const Frame frame = frame_of(0, 0, 1920, 1080, 2880, 1620);  // scale 1.5
    auto answer = ui_show_ask_answer(w.ui, found_answer(), frame, {0, 0, 1920, 1080}, id);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(w.take(), (Journal{"overlay: show_inactive", "coach 2"}));
    // The detail line is built from the ring, the capture scale 2880 / 1920 = 1.50, the confidence
    // and the first of the two times. The label falls back to "Save", and context_id ties the
    // answer to the interaction that asked.
    EXPECT_EQ(wire::to_text(*answer),
              "{\"ok\":true,\"say\":\"Here: Save\",\"detail\":\"412,230 96x28pt \u00B7 1.50x \u00B7 conf 0.87 \u00B7 "
              "2.3s\",\"label\":\"Save\",\"actions\":[],\"action\":{\"kind\":\"click\",\"target\":[230,412,258,508]},"
              "\"verify\":\"\",\"step\":null,\"total\":null,\"done\":0,\"complete\":false,\"context_id\":2,\"cue\":{"
              "\"instruction\":\"\",\"why\":\"\",\"expected\":\"\"},\"exploration\":null,\"lesson_step\":null,"
              "\"next_step\":false}");
    const auto s = session();
    // The mapped rings are stored and not just drawn, because ring_again and a later check work
    // from the session without asking again.
    EXPECT_EQ(s.observation.highlight, (Ring{412, 230, 96, 28, "Save"}));
    EXPECT_EQ(s.observation.also, (std::vector<Ring>{{0, 0, 10, 10, "Close"}}));
    EXPECT_TRUE(s.observation.guidance && s.observation.guidance->plan);
    // The log shows the label as the reply had it, which is blank, and not the fallback sent to
    // the bar.
    EXPECT_EQ(w.error_output(), "ask: found=true label= action=click follow-ups=0 window=none\n");

    // ring_again: click-through, back to the stored origin, the same ring, the card again.
    ASSERT_TRUE(ui_ring_again(w.ui, id));
    EXPECT_EQ(w.take(), (Journal{"overlay: show_inactive", "overlay: set_ignore_cursor_events true",
                                 "overlay: set_position 0,0",
                                 R"(event overlay ring {"x":412.0,"y":230.0,"w":96.0,"h":28.0,"label":"Save"})",
                                 "coach 2"}));
}

TEST_F(BarTest, AskAnswersWithoutAHighlight) {
    const auto id = begin();
    const Frame frame = frame_of(0, 0, 1920, 1080, 1920, 1080);
    auto res = found_answer();
    res.highlight.reset();
    res.found = false;
    res.rejected = {{"disabled", "greyed out"}, {"hidden", "off screen"}};
    // Candidates were seen but refused: the detail lists every label, "disabled, hidden", but
    // gives the first one's reason alone.
    auto rejected = ui_show_ask_answer(w.ui, res, frame, {}, id);
    EXPECT_EQ(rejected->say, "I can see it, but that is not something I can highlight.");
    EXPECT_EQ(rejected->detail, "disabled, hidden \u2014 greyed out");
    res.rejected.clear();
    auto missing = ui_show_ask_answer(w.ui, res, frame, {}, id);
    EXPECT_EQ(missing->say, "I cannot see that on screen.");
    // Without any candidates the detail carries the second of the two times, 3.1, where a found
    // answer shows the first.
    EXPECT_EQ(missing->detail, "not found \u00B7 3.1s");
    // A highlight that maps to no finite ring is not drawn either.
    res = found_answer();
    // The reply still says found, but a model width of 0 maps to no ring. The answer must then be
    // not ok, with no highlight stored, or ring_again would have something false to show.
    res.model_size = {0, 1080};
    auto zero = ui_show_ask_answer(w.ui, res, frame, {}, id);
    EXPECT_FALSE(zero->ok);
    EXPECT_EQ(w.take(), Journal{});
    EXPECT_FALSE(session().observation.highlight);
    EXPECT_EQ(session().observation.model_size, (ModelSize{0, 1080}));
    EXPECT_EQ(ui_ring_again(w.ui, id).error(), "There is no highlight for that observation.");

    // A failed request: the failure's texts, nothing stored or drawn.
    auto failed = ui_show_ask_answer(w.ui, std::unexpected(RequestFailure{"Cannot reach the Kavri service.", "no answer"}),
                                     frame, {}, id);
    EXPECT_EQ(failed->say, "Cannot reach the Kavri service.");
    EXPECT_EQ(failed->detail, "no answer");
}

TEST_F(BarTest, EarlyRingsAndTheirBadInput) {
    const auto id = begin();
    // The ring is relative to the overlay and is sent as it is. The overlay's rectangle starts at
    // 100,50, and that corner is stored as the origin; the last rectangle is the same ring on the
    // desktop, 100 + 1 and 50 + 2.
    ASSERT_TRUE(ui_early_rings(w.ui, {1, 2, 3, 4, "OK"}, {100, 50, 800, 600}, {101, 52, 3, 4}, id));
    EXPECT_EQ(w.take(), (Journal{"overlay: show_inactive",
                                 R"(event overlay rings [{"x":1.0,"y":2.0,"w":3.0,"h":4.0,"label":"OK"}])"}));
    EXPECT_EQ(session().observation.overlay_origin, (ScreenPoint{100, 50}));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A ring that cannot be drawn is skipped without an error, and the ring stored before it
    // stays.
    ASSERT_TRUE(ui_early_rings(w.ui, {nan, 2, 3, 4, "bad"}, {}, {}, id));
    EXPECT_EQ(w.take(), Journal{});
    EXPECT_EQ(session().observation.highlight->label, "OK");
}

TEST_F(BarTest, NoOverlayWindow) {
    const auto id = begin();
    // Stores a highlight first. Without one, ring_again would stop at the missing highlight and
    // not reach the missing window.
    ASSERT_TRUE(ui_early_rings(w.ui, {1, 2, 3, 4, "OK"}, {}, {}, id));
    w.take();
    w.remove("overlay");
    const auto before = session();
    EXPECT_EQ(ui_ring_again(w.ui, id).error(), "no overlay window");
    EXPECT_EQ(ui_show_ask_answer(w.ui, found_answer(), frame_of(0, 0, 1920, 1080, 1920, 1080), {}, id).error(),
              "no overlay");
    ExploreAnswerInputs explore{found_answer(), frame_of(0, 0, 1920, 1080, 1920, 1080), {0, 0, 1920, 1080}, id};
    EXPECT_EQ(ui_show_explore_answer(w.ui, explore).error(), "no overlay");
    // Only the ask answer's stores before its drawing stay; the early ring is untouched by the rest.
    EXPECT_EQ(w.take(), Journal{});
    EXPECT_EQ(before.generation, session().generation);
}

TEST_F(BarTest, ExpiredContextsAreRefusedBeforeAnything) {
    const auto id = begin();
    ASSERT_TRUE(ui_dismiss_bar(w.ui));
    w.take();
    // Works for results of different types, since it looks only at whether there is an error and
    // whether it is the expired sentence.
    const auto expired = [](const auto& result) { return !result && result.error() == kObservationExpired; };
    EXPECT_TRUE(expired(ui_show_ask_answer(w.ui, found_answer(), {}, {}, id)));
    // Even a failed request is refused here: the context is checked before the reply, so an old
    // failure cannot appear in a newer interaction.
    EXPECT_TRUE(expired(ui_show_ask_answer(w.ui, std::unexpected(RequestFailure{"x", "y"}), {}, {}, id)));
    EXPECT_TRUE(expired(ui_early_rings(w.ui, {}, {}, {}, id)));
    EXPECT_TRUE(expired(ui_ring_again(w.ui, id)));
    EXPECT_TRUE(expired(ui_show_bar(w.ui, id)));
    EXPECT_TRUE(expired(ui_hide_bar(w.ui, id)));
    EXPECT_TRUE(expired(ui_arm_explore(w.ui, {"r", {}, id}, id)));
    EXPECT_TRUE(expired(ui_disarm_explore(w.ui, id)));
    EXPECT_TRUE(expired(ui_explore_result(w.ui, id, "r", std::unexpected(std::string("e")))));
    EXPECT_TRUE(expired(ui_show_step_answer(w.ui, {"c", {}, {}, {}, id})));
    EXPECT_TRUE(expired(ui_show_check_result(w.ui, {.context_id = id})));
    EXPECT_EQ(w.take(), Journal{});
    EXPECT_EQ(w.error_output(), "");
}

TEST_F(BarTest, ExploreArmsWithItsHintAndReportsResults) {
    const auto id = begin();
    ASSERT_TRUE(ui_arm_explore(w.ui, {"explore-1", {}, id}, id));
    // The shortcut is registered before anything is hidden or drawn, since it is the step that can
    // be refused.
    EXPECT_EQ(w.take(),
              (Journal{"shortcut: register Alt+E", "spotlight: hide", "event overlay clear null", "overlay: show_inactive",
                       "event overlay explore-hint {\"text\":\"Point at a control \u00B7 Option/Alt+E to explain "
                       "\u00B7 Option/Alt+N to cancel\"}"}));
    EXPECT_EQ(session().explore_request->request_id, "explore-1");

    // Reporting a result ends the armed state: the shortcut is released first, the bar comes back,
    // the hint is cleared, and the message goes out last with the request id so the page can match
    // it.
    ASSERT_TRUE(ui_explore_result(w.ui, id, "explore-1", std::unexpected(std::string("Nothing there."))));
    EXPECT_EQ(w.take(), (Journal{"shortcut: unregister Alt+E", "spotlight: show_inactive",
                                 "spotlight: set_always_on_top true", "event overlay clear null",
                                 R"(event spotlight explore-error {"message":"Nothing there.","request_id":"explore-1"})"}));
    EXPECT_FALSE(session().explore_request);

    wire::Answer answer;
    answer.say = "A button";
    // The request is no longer armed, yet its result is still delivered. The keys inside this
    // event are in alphabetical order, unlike the answer's own text in the ask test, and fields
    // that were not filled in are written as null.
    ASSERT_TRUE(ui_explore_result(w.ui, id, "explore-1", answer));
    const auto journal = w.take();
    EXPECT_EQ(journal.back(),
              R"(event spotlight explore-result {"answer":{"action":null,"actions":[],"complete":false,"context_id":null,)"
              R"("cue":null,"detail":"","done":0,"exploration":null,"label":"","lesson_step":null,"next_step":false,)"
              R"("ok":false,"say":"A button","step":null,"total":null,"verify":""},"request_id":"explore-1"})");

    w.shortcuts.refuse = true;
    EXPECT_EQ(ui_arm_explore(w.ui, {"explore-2", {}, id}, id).error(),
              "The Explore shortcut is unavailable. Close the conflicting shortcut and try again.");
    EXPECT_FALSE(session().explore_request);
}

// Boxes map one to one here, since model, image and screen are all 1000 by 1000. {10, 20, 30, 60}
// becomes x 20, y 10, width 40, height 20.
TEST_F(BarTest, StepAnswerDrawsAllRingsAndCheckBeginsANewInteraction) {
    const auto id = begin();
    StepInputs step{"course-1", {}, frame_of(0, 0, 1000, 1000, 1000, 1000), {0, 0, 1000, 1000}, id};
    step.reply.model_size = {1000, 1000};
    step.reply.say = "Click Save";
    step.reply.verify = "The file is saved";
    step.reply.highlights = {{"Save", {10, 20, 30, 60}}, {"Menu", {0, 0, 5, 5}}};
    step.reply.step_count = 3;
    step.reply.current_step = 1;
    step.reply.observed = "editor";
    step.reply.timing.model_s = 1.25;
    auto answer = ui_show_step_answer(w.ui, step);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(w.take(), (Journal{"overlay: show_inactive",
                                 R"(event overlay rings [{"x":20.0,"y":10.0,"w":40.0,"h":20.0,"label":"Save"},)"
                                 R"({"x":0.0,"y":0.0,"w":5.0,"h":5.0,"label":"Menu"}])",
                                 "coach 2"}));
    // 1.25 lies exactly halfway between two tenths, and formatting rounds it to the even digit,
    // giving 1.2.
    EXPECT_EQ(answer->detail, "editor \u00B7 1.2s");
    // The step's verify text becomes the cue's expected result, and its say text becomes the
    // instruction.
    EXPECT_EQ(answer->cue->expected, "The file is saved");
    EXPECT_EQ(answer->cue->instruction, "Click Save");

    CheckInputs check;
    check.context_id = id;
    // The check judges the plan that the step answer stored, so the step has to be shown first.
    check.pending = session().observation.guidance;
    check.new_frame = frame_of(0, 0, 1000, 1000, 1000, 1000);
    check.verdict.status = learning::CheckStatus::confirmed;
    check.verdict.evidence = "";  // blank evidence: uncertain
    check.verdict.highlight = wire::Highlight{"Save", {10, 20, 30, 60}};
    check.verdict.model_size = {1000, 1000};
    auto result = ui_show_check_result(w.ui, check);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->status, learning::CheckStatus::uncertain);
    // Showing the verdict starts a new interaction. The card is drawn under id 3, the verdict's
    // ring is stored with it, and the step's id 2 is expired from then on, as ring_again shows
    // below.
    EXPECT_EQ(result->context_id, 3u);
    EXPECT_EQ(w.take(), (Journal{"coach 3"}));
    EXPECT_EQ(session().observation.highlight, (Ring{20, 10, 40, 20, "Save"}));
    EXPECT_EQ(ui_ring_again(w.ui, id).error(), kObservationExpired);
}

}  // namespace
// A step answer is shown even when its progress could not be kept; the loss goes to the bar with it.
TEST_F(BarTest, AStepWhoseProgressCannotBeKeptIsShownAndTheLossIsSaid) {
    const auto id = begin();
    const std::string sentence = "Kavri could not save your progress (it cannot be written: No space left on device).";
    // Stands in for the saving of progress and fails with a fixed sentence, which must reach the
    // answer unchanged.
    w.ui.save_progress = [&](std::string_view, const nlohmann::json&) -> std::expected<void, std::string> {
        return std::unexpected(sentence);
    };
    StepInputs step{"course-1", {}, frame_of(0, 0, 1000, 1000, 1000, 1000), {0, 0, 1000, 1000}, id};
    step.reply.model_size = {1000, 1000};
    step.reply.say = "Click Save";
    // The progress in the reply is what there is to save for the course in this step.
    step.reply.progress = wire::Json{{"steps", wire::Json::array()}};
    auto answer = ui_show_step_answer(w.ui, step);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->cue->instruction, "Click Save");
    EXPECT_EQ(answer->unsaved, sentence);
    EXPECT_NE(wire::to_text(*answer).find(R"("unsaved":)"), std::string::npos);

    // Now saving succeeds, and the same step is shown again in the same interaction.
    w.ui.save_progress = [](std::string_view, const nlohmann::json&) -> std::expected<void, std::string> { return {}; };
    auto kept = ui_show_step_answer(w.ui, step);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->unsaved, std::nullopt);
    // When nothing was lost the key is left out of the text altogether, not written as null like
    // the answer's other empty fields.
    EXPECT_EQ(wire::to_text(*kept).find("unsaved"), std::string::npos);
}

}  // namespace kavri::app
