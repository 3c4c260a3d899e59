/*
 * Tests the step from a pointer position to an explanation of the control under it. One part maps
 * screen points to fractions of the captured frame. The other runs the whole task over ports that
 * log their names, so the order of steps can be compared as a list. The task takes its request
 * from the session state and needs the operation gate to be free. It hands its outcome, good or
 * bad, to the result port at the end.
 */
#include "learning/explore.hpp"

#include <gtest/gtest.h>

#include "fakes/run_async.hpp"

namespace {

using kavri::Frame;
using kavri::ScreenPoint;
using kavri::WindowFacts;
namespace learning = kavri::learning;

TEST(PointInFrame, FractionsOfTheCapturedArea) {
    // The area starts at (100, 50) and measures 200 by 100. The point (200, 75) is therefore (200
    // - 100) / 200 = 0.5 across and (75 - 50) / 100 = 0.25 down.
    const Frame f{{100, 100}, {100, 50}, {200, 100}, 0};
    struct Case {
        double x, y;
        std::expected<std::pair<double, double>, std::string> want;
    };
    // The left and top edges belong to the area, the right edge does not. NaN and infinity must be
    // refused as well; NaN compares false with every bound, so a check written as "below or above"
    // would let it through.
    const Case cases[] = {
        {100, 50, std::pair{0.0, 0.0}},
        {200, 75, std::pair{0.5, 0.25}},
        {300, 75, std::unexpected(std::string(learning::kPointOutside))},  // the right edge is outside
        {99.5, 75, std::unexpected(std::string(learning::kPointOutside))},
        {NAN, 75, std::unexpected(std::string(learning::kPointOutside))},
        {150, INFINITY, std::unexpected(std::string(learning::kPointOutside))},
    };
    for (const auto& c : cases) EXPECT_EQ(learning::point_in_frame(f, c.x, c.y), c.want) << c.x << "," << c.y;
    // The menu bar takes the top 2 points of this frame, so y = 1 is refused with its own message
    // although it lies inside the area.
    EXPECT_EQ(learning::point_in_frame(Frame{{1, 1}, {0, 0}, {10, 10}, 2}, 5, 1),
              std::unexpected(std::string(learning::kPointInMenuBar)));
    // A frame without size contains no point, and refusing it avoids a division by zero.
    const Frame empty{{1, 1}, {0, 0}, {0, 0}, 0};
    EXPECT_FALSE(learning::point_in_frame(empty, 0, 0));
}

// Session, gate and logging ports for one run. The ports capture this object, so it has to outlive
// the task.
struct World {
    kavri::SessionState session;
    kavri::interaction::OperationGate gate;
    std::vector<std::string> calls;
    std::string body;
    std::expected<WindowFacts, std::string> window = WindowFacts{0, 0, 50, 50, 7, 3};

    // An armed world holds a request with generation 2, the same as the session's. The lock taken
    // here is released when the constructor ends, before the task needs it.
    explicit World(bool armed) {
        auto s = session.lock();
        (*s)->bar_open = true;
        (*s)->generation = 2;
        if (armed) (*s)->explore_request = kavri::ExploreRequest{"req-1", {kavri::wire::TargetKind::display, 0}, 2};
    }
    learning::ExplorePorts ports() {
        using Cap = std::expected<kavri::capture::Capture, std::string>;
        return {session,
                gate,
                [this](std::uint64_t) -> asio::awaitable<learning::Done> {
                    calls.push_back("disarm");
                    co_return learning::Done{};
                },
                [this](const std::string& id) { calls.push_back("working " + id); },
                [this](ScreenPoint, kavri::Target) -> asio::awaitable<std::expected<WindowFacts, std::string>> {
                    calls.push_back("window");
                    co_return window;
                },
                [this](kavri::Target, std::uint64_t, WindowFacts preset) -> asio::awaitable<Cap> {
                    calls.push_back("observe pid " + std::to_string(preset.pid));
                    // The single image byte 1 is what appears as "AQ==" in the posted body, and
                    // this frame is the one written there too.
                    co_return kavri::capture::Capture{{1}, {}, Frame{{10, 10}, {0, 0}, {100, 100}, 0}, {0, 0, 100, 100}};
                },
                [this](WindowFacts, ScreenPoint) -> asio::awaitable<learning::Done> {
                    calls.push_back("uncovered");
                    co_return learning::Done{};
                },
                [this](std::string b, kavri::service::http::CancelFlag) -> asio::awaitable<std::expected<learning::GroundRes, std::string>> {
                    calls.push_back("post");
                    body = std::move(b);
                    learning::GroundRes r;
                    r.say = "A save button.";
                    co_return r;
                },
                [this](learning::GroundRes r, Frame, kavri::ScreenRect, std::uint64_t id) -> asio::awaitable<learning::ExploreOutcome> {
                    calls.push_back("answer " + r.say);
                    kavri::wire::Answer a;
                    a.ok = true;
                    a.context_id = id;
                    co_return a;
                },
                [this](std::uint64_t id, std::string request_id, learning::ExploreOutcome o) -> asio::awaitable<void> {
                    calls.push_back("result " + request_id + " " + std::to_string(id) + " " + (o ? "answer" : o.error()));
                    co_return;
                }};
    }
    void press(learning::PointerReading pointer) {
        auto p = ports();
        // The coroutine refers to the closure, the ports and the pointer by reference. It has to
        // finish inside run_async, because the closure is destroyed at the end of this statement.
        kavri::testing::run_async([&]() -> asio::awaitable<int> {
            co_await learning::explore_task(p, pointer);
            co_return 0;
        }());
    }
};

TEST(ExploreTask, ExplainsTheControlUnderThePointer) {
    World w(true);
    w.press(ScreenPoint{25, 50});
    // The request is disarmed before anything else happens. The pid 7 shows that the window found
    // under the pointer is the one observed, and the 2 is the session's generation carried through
    // to the result.
    EXPECT_EQ(w.calls, (std::vector<std::string>{"disarm", "working req-1", "window", "observe pid 7", "uncovered", "post",
                                                 "answer A save button.", "result req-1 2 answer"}));
    // The point (25, 50) in a frame of 100 by 100 becomes [0.25, 0.5].
    EXPECT_EQ(w.body, R"({"app":"the application under the pointer","frame":{"image_size":[10,10],"menu_bar_pt":0.0,)"
                      R"("screen_origin":[0.0,0.0],"screen_size":[100.0,100.0]},"image":"AQ==","point":[0.25,0.5]})");
    // The gate must be free again, or the next operation would find it busy.
    EXPECT_FALSE(w.gate.busy());
}

TEST(ExploreTask, SilentWhenNotArmedOrBusyAndReportsOtherFailures) {
    World idle(false);
    idle.press(ScreenPoint{1, 1});
    EXPECT_TRUE(idle.calls.empty());

    World busy(true);
    // Has to stay alive across the press, since it is what keeps the gate busy.
    auto held = busy.gate.try_enter();
    busy.press(ScreenPoint{1, 1});
    EXPECT_TRUE(busy.calls.empty());
    // A press turned away by the busy gate does not use up the request.
    EXPECT_TRUE((*busy.session.lock())->explore_request);

    World no_pointer(true);
    no_pointer.press(std::unexpected(std::string("no pointer")));
    // A failed pointer reading is reported at once: the request is neither disarmed nor announced
    // as being worked on.
    EXPECT_EQ(no_pointer.calls, std::vector<std::string>{"result req-1 2 no pointer"});

    World no_window(true);
    no_window.window = std::unexpected(std::string("There is no visible application window at that point."));
    no_window.press(ScreenPoint{1, 1});
    EXPECT_EQ(no_window.calls.back(), "result req-1 2 There is no visible application window at that point.");

    World outside(true);
    // With a frame 100 wide, x = 100 is the right edge and so already outside.
    outside.press(ScreenPoint{100, 5});
    EXPECT_EQ(outside.calls.back(), std::string("result req-1 2 ") + learning::kPointOutside);
}

}  // namespace
