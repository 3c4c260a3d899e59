// The bar's synchronous commands through the command table, against the recording window layer.
#include <gtest/gtest.h>

#include "windows/bar_commands.hpp"
#include "core/command_table.hpp"
#include "core/runtime.hpp"
#include "fakes/recording_windows.hpp"

namespace kavri::app {
namespace {

using fakes::Journal;

// Member order matters: the table is built on the runtime and its commands are given the windows
// and the gate, so the table is declared last and destroyed first.
struct BarCommands : ::testing::Test {
    fakes::RecordingWindows w;
    interaction::OperationGate gate;
    Runtime runtime{1, 1};
    CommandTable table{runtime};
    BarCommands() { add_bar_commands(table, w.ui, gate); }

    // Runs one command through the table and returns its answer. The callback writes to a local,
    // so the command must answer before dispatch returns; one that does not leaves the "no answer"
    // error in place.
    Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object(), std::string window = "spotlight") {
        Answer answer = std::unexpected(std::string("no answer"));
        EXPECT_TRUE(table.dispatch({name, std::move(window), std::move(args)}, [&](Answer a) { answer = std::move(a); }));
        return answer;
    }
};

TEST_F(BarCommands, OpenSpotlightHidesMainOpensTheBarAndStartsTheCourse) {
    EXPECT_EQ(*call("open_spotlight", {{"courseId", "course-7"}}, "main"), nullptr);
    EXPECT_EQ(w.take(), (Journal{"main: hide", "spotlight: set_position 0,0", "spotlight: set_size 704x100",
                                 "spotlight: show_inactive", "spotlight: set_always_on_top true",
                                 "system: activate 0xb0", "spotlight: focus", "event spotlight focus-input null",
                                 R"(event spotlight start-course "course-7")"}));
    EXPECT_EQ(*call("open_spotlight", {}, "main"), nullptr);
    EXPECT_EQ(w.take().back(), "event spotlight focus-input null");  // no course: no start-course

    // Without a bar window the command still answers null. Main has already been hidden by then,
    // and no start-course event goes out.
    w.remove("spotlight");
    EXPECT_EQ(*call("open_spotlight", {{"courseId", "c"}}, "main"), nullptr);
    EXPECT_EQ(w.take(), (Journal{"main: hide"}));
}

TEST_F(BarCommands, DismissAndShowLibrary) {
    EXPECT_EQ(*call("dismiss"), nullptr);
    EXPECT_EQ(w.take(), (Journal{"event overlay clear null", "event spotlight interaction-dismissed null",
                                 "spotlight: hide"}));
    // Showing the library runs the whole dismissal first, then brings main forward.
    EXPECT_EQ(*call("show_library"), nullptr);
    EXPECT_EQ(w.take(), (Journal{"event overlay clear null", "event spotlight interaction-dismissed null",
                                 "spotlight: hide", "main: show", "main: focus"}));
    // A hide that the window refuses does not fail the command: the answer stays null and the
    // reason goes to the error output.
    w.window("spotlight").refuse = {"hide"};
    EXPECT_EQ(*call("dismiss"), nullptr);
    EXPECT_EQ(w.error_output(), "dismiss: refused hide\n");
}

TEST_F(BarCommands, StartExploreChecksTheGateTheIdAndTheBar) {
    // 128 characters is the longest request id accepted. One more is refused as invalid, while
    // exactly 128 passes that check and fails on the closed bar instead.
    const std::string longest(128, 'r');
    EXPECT_EQ(call("start_explore", {{"scope", {{"kind", "display"}, {"id", 0}}}, {"requestId", longest + "r"}}).error(),
              "Invalid Explore request.");
    EXPECT_FALSE(gate.busy());
    EXPECT_EQ(call("start_explore", {{"scope", {{"kind", "display"}, {"id", 0}}}, {"requestId", longest}}).error(),
              "Open the bar before asking.");
    EXPECT_FALSE(gate.busy());
    EXPECT_TRUE(w.shortcuts.registered.empty());
    {
        // Holds the gate until the block ends. The empty id sent meanwhile gets the gate's
        // sentence, so the gate is asked before the id is looked at.
        auto held = gate.try_enter();
        EXPECT_EQ(call("start_explore", {{"scope", {{"kind", "display"}, {"id", 0}}}, {"requestId", ""}}).error(),
                  "Kavri is still finishing the previous request.");
    }
    EXPECT_EQ(*call("open_spotlight", {}, "main"), nullptr);
    w.take();
    EXPECT_EQ(*call("start_explore", {{"scope", {{"kind", "display"}, {"id", 0}}}, {"requestId", "explore-1"}}), nullptr);
    // Waiting for the shortcut does not occupy the gate, so other requests can run while Explore
    // is armed.
    EXPECT_FALSE(gate.busy());
    EXPECT_TRUE(w.shortcuts.registered.contains("Alt+E"));
    // A refused Alt+E leaves nothing armed.
    w.shortcuts.refuse = true;
    w.shortcuts.registered.clear();
    EXPECT_EQ(call("start_explore", {{"scope", {{"kind", "display"}, {"id", 0}}}, {"requestId", "explore-2"}}).error(),
              "The Explore shortcut is unavailable. Close the conflicting shortcut and try again.");
    EXPECT_FALSE(gate.busy());
}

TEST_F(BarCommands, ResizeDragAndRingAgain) {
    // 99.5 is just under the smallest width; 100 by 40, both lower limits at once, is accepted on
    // the next line.
    EXPECT_EQ(call("resize_spotlight", {{"width", 99.5}, {"height", 300}}).error(), "invalid panel size");
    EXPECT_EQ(*call("resize_spotlight", {{"width", 100}, {"height", 40}}), nullptr);
    // Told that the page has drawn at the size it has, the bar shows it and keeps its size.
    w.take();
    EXPECT_EQ(*call("resize_spotlight", {{"width", 300}, {"height", 200}, {"drawn", true}}), nullptr);
    EXPECT_EQ(w.take(), (Journal{"spotlight: page_drawn"}));
    // With the area it paints whole, in whole pixels within it.
    EXPECT_EQ(*call("resize_spotlight", {{"width", 300}, {"height", 200}, {"drawn", true}, {"opaque", {20.5, 22, 259.4, 140}}}),
              nullptr);
    // The area is x, y, width, height, and its edges round inwards: left 20.5 becomes 21, right
    // 20.5 + 259.4 = 279.9 becomes 279, which leaves a width of 258.
    EXPECT_EQ(w.take(), (Journal{"spotlight: page_drawn 21 22 258 140"}));
    EXPECT_EQ(call("resize_spotlight", {{"width", 300}, {"height", 200}, {"drawn", "yes"}}).error().substr(0, 12),
              "invalid args");
    // Too few numbers, a negative corner and a huge height are each refused, and the empty journal
    // afterwards shows that page_drawn was not sent for them.
    for (const auto& opaque : {nlohmann::json{1, 2, 3}, nlohmann::json{-1, 0, 10, 10}, nlohmann::json{0, 0, 10, 1e9}}) {
        EXPECT_EQ(call("resize_spotlight", {{"width", 300}, {"height", 200}, {"drawn", true}, {"opaque", opaque}}).error(),
                  "invalid drawn area")
            << opaque.dump();
    }
    EXPECT_TRUE(w.take().empty());
    EXPECT_EQ(*call("drag_spotlight"), nullptr);
    EXPECT_EQ(call("ring_again", {{"contextId", 5}}).error(), kObservationExpired);
    EXPECT_FALSE(gate.busy());
    // Held to the end of the test: the same call that just reported an expired observation now
    // reports the busy gate, so the gate comes first here too.
    auto held = gate.try_enter();
    EXPECT_EQ(call("ring_again", {{"contextId", 5}}).error(), "Kavri is still finishing the previous request.");
}

}  // namespace
}  // namespace kavri::app
