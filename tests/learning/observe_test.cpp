/*
 * Tests how the screen is captured for a context while the app's own bar is out of the way. The
 * ports log each step, so a test compares the whole sequence: clear, hide, wait, capture, show.
 * The context is 3, matching the session's generation, and the session must still agree after the
 * wait and after the capture. Only then is the observation recorded in the session. The clock is
 * replaced by a fixed moment, so no test really sleeps.
 */
#include "learning/observe.hpp"

#include <gtest/gtest.h>

#include "fakes/run_async.hpp"

namespace {

using kavri::WindowFacts;
namespace learning = kavri::learning;

// Ports with a switch for each failure, and hooks that change the session at the two points where
// the observation is suspended. The ports refer to this object, so it must outlive the run.
struct World {
    kavri::SessionState session;
    std::vector<std::string> calls;
    std::optional<std::string> clear_error;
    std::optional<std::string> hide_error;
    // A fixed moment for when the hide went out. Waits are logged as milliseconds after it, which
    // keeps the numbers exact on any machine.
    std::chrono::steady_clock::time_point hidden_at{std::chrono::seconds(50)};
    std::optional<learning::Hidden> given;  // a clear and hide the caller did itself
    std::expected<WindowFacts, std::string> scope_facts = WindowFacts{5, 6, 70, 80, 42, 9};
    std::function<void()> during_sleep = [] {};
    std::function<void()> during_capture = [] {};
    std::optional<WindowFacts> seen_scope_window;

    // An open bar and generation 3 are what make context 3 valid at the start.
    World() {
        auto s = session.lock();
        (*s)->bar_open = true;
        (*s)->generation = 3;
    }
    learning::ObservePorts ports() {
        return {[this](std::uint64_t) -> asio::awaitable<learning::Done> {
                    calls.push_back("clear");
                    if (clear_error) co_return std::unexpected(*clear_error);
                    co_return learning::Done{};
                },
                [this](std::uint64_t) -> asio::awaitable<learning::Hidden> {
                    calls.push_back("clear and hide");
                    if (hide_error) co_return std::unexpected(*hide_error);
                    co_return hidden_at;
                },
                [] { return std::optional(learning::Frontmost{42, std::nullopt}); },
                [this](std::uint32_t) -> asio::awaitable<std::expected<WindowFacts, std::string>> {
                    calls.push_back("scope window");
                    co_return scope_facts;
                },
                [this](std::uint64_t) -> asio::awaitable<learning::Hidden> {
                    calls.push_back("hide");
                    if (hide_error) co_return std::unexpected(*hide_error);
                    co_return hidden_at;
                },
                [this](std::chrono::steady_clock::time_point until) -> asio::awaitable<void> {
                    // Measures from the hide and not from the present, so "sleep 180" means the
                    // capture may begin 180 ms after the hide.
                    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(until - hidden_at);
                    calls.push_back("sleep " + std::to_string(after.count()));
                    // Stands in for the time that passes: whatever the hook does to the session
                    // has happened by the time the wait is over.
                    during_sleep();
                    co_return;
                },
                [this](std::optional<WindowFacts> scope_window, std::optional<WindowFacts>, kavri::Target,
                       std::optional<std::uint32_t> pid)
                    -> asio::awaitable<std::expected<std::pair<kavri::capture::Capture, std::optional<WindowFacts>>, std::string>> {
                    calls.push_back("capture pid " + std::to_string(pid.value_or(0)));
                    seen_scope_window = scope_window;
                    during_capture();
                    // The area starts at (100, 50), which the test expects to find again as the
                    // overlay's origin.
                    co_return std::pair{kavri::capture::Capture{{7, 7}, {}, kavri::Frame{{4, 4}, {100, 50}, {4, 4}, 0}, {100, 50, 4, 4}},
                                        scope_window};
                },
                [this](std::uint64_t) -> asio::awaitable<void> {
                    calls.push_back("show");
                    co_return;
                },
                session};
    }
    std::expected<kavri::capture::Capture, std::string> observe(kavri::Target scope) {
        // Needs a name of its own, so the ports live until run_async has driven the coroutine to
        // its end.
        auto p = ports();
        return kavri::testing::run_async(learning::observe(p, scope, 3, std::nullopt, given));
    }
    kavri::Observation observation() { return (*session.lock())->observation; }
};

const kavri::Target kDisplay{kavri::wire::TargetKind::display, 0};
const kavri::Target kWindow{kavri::wire::TargetKind::window, 9};

// The wait before the capture counts from the moment the hide went out, however late the
// observation heard of it.
TEST(Observe, RecordsTheCaptureUnderTheContext) {
    World w;
    auto got = w.observe(kWindow);
    ASSERT_TRUE(got) << got.error();
    // For a window, clearing and hiding are two steps with the lookup of the window between them.
    // A display needs no lookup, so one call does both. When the caller passes in its own hide
    // time, neither is done again and only the wait counted from that time remains.
    EXPECT_EQ(w.calls, (std::vector<std::string>{"clear", "scope window", "hide", "sleep 180", "capture pid 42", "show"}));
    World joined;
    ASSERT_TRUE(joined.observe(kDisplay));
    EXPECT_EQ(joined.calls, (std::vector<std::string>{"clear and hide", "sleep 180", "capture pid 42", "show"}));
    World earlier;
    earlier.given = earlier.hidden_at;
    ASSERT_TRUE(earlier.observe(kDisplay));
    EXPECT_EQ(earlier.calls, (std::vector<std::string>{"sleep 180", "capture pid 42", "show"}));
    // Looks at the first world, the one with a window as scope, since its window facts are checked
    // below.
    const auto o = w.observation();
    EXPECT_EQ(o.overlay_origin, (kavri::ScreenPoint{100, 50}));
    ASSERT_TRUE(o.image);
    // The session keeps the same bytes that the caller gets back.
    EXPECT_EQ(*o.image, got->jpeg);
    EXPECT_EQ(o.window, (WindowFacts{5, 6, 70, 80, 42, 9}));
    EXPECT_EQ(o.scope, kWindow);
    EXPECT_TRUE(o.frame);
}

TEST(Observe, FailuresShowTheBarAgainOnlyOnceItWasHiddenAndRecordNothing) {
    struct Case {
        const char* name;
        // The hooks set here keep a reference to the world, so it is handed over in place and not
        // copied afterwards.
        std::function<void(World&)> setup;
        kavri::Target scope;
        std::string want;
        std::vector<std::string> calls;
    };
    // A failed clear ends the run with nothing to undo. In the other cases the list ends with
    // "show", also when the hide itself failed or the window lookup did. The last two cases differ
    // in where the context is lost: closing the bar during the wait prevents the capture, while a
    // generation of 4 during the capture means its result is thrown away.
    const Case cases[] = {
        {"clear fails", [](World& w) { w.clear_error = "no overlay"; }, kWindow, "no overlay", {"clear"}},
        {"hide fails", [](World& w) { w.hide_error = "no bar"; }, kWindow, "no bar", {"clear", "scope window", "hide", "show"}},
        {"clear and hide fail", [](World& w) { w.hide_error = "no bar"; }, kDisplay, "no bar", {"clear and hide", "show"}},
        {"the caller's hide failed", [](World& w) { w.given = std::unexpected(std::string("no bar")); }, kDisplay, "no bar",
         {"show"}},
        {"scope window gone",
         [](World& w) { w.scope_facts = std::unexpected(std::string("The target window is not visible. Open the plug-in and ask again.")); },
         kWindow, "The target window is not visible. Open the plug-in and ask again.", {"clear", "scope window", "show"}},
        {"closed during the wait", [](World& w) { w.during_sleep = [&w] { (*w.session.lock())->bar_open = false; }; },
         kDisplay, kavri::kObservationExpired, {"clear and hide", "sleep 180", "show"}},
        {"a new interaction during the capture",
         [](World& w) { w.during_capture = [&w] { (*w.session.lock())->generation = 4; }; }, kDisplay,
         kavri::kObservationExpired, {"clear and hide", "sleep 180", "capture pid 42", "show"}},
    };
    for (const auto& c : cases) {
        World w;
        c.setup(w);
        auto got = w.observe(c.scope);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error(), c.want) << c.name;
        EXPECT_EQ(w.calls, c.calls) << c.name;
        // Neither image nor frame may be left behind, even when the capture itself went through.
        EXPECT_FALSE(w.observation().image) << c.name;
        EXPECT_FALSE(w.observation().frame) << c.name;
    }
}

}  // namespace
