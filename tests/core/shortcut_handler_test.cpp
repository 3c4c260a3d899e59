/*
 * Feeds key presses and releases to on_global_shortcut and records which reactions follow. The bar
 * toggle runs on a Runtime thread, and the explore and stop reactions are coroutines started on
 * the Runtime. The pointer is read first and its result, even an error, is handed to the explore
 * task. Since reactions arrive from other threads, the tests wait for them before checking.
 */
#include "core/shortcut_handler.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/runtime.hpp"

namespace {

using kavri::app::PointerReading;
using kavri::shell::Shortcut;
using kavri::shell::ShortcutState;

// A log shared between the Runtime's threads and the test, hence the mutex around `what`.
struct Seen {
    std::mutex mutex;
    std::vector<std::string> what;
    std::condition_variable changed;
    void add(std::string s) {
        std::lock_guard lock(mutex);
        what.push_back(std::move(s));
        changed.notify_all();
    }
    // Returns a copy after at most five seconds, whether or not `n` entries came, so callers must
    // check the result themselves.
    std::vector<std::string> wait_for(std::size_t n) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return what.size() >= n; });
        return what;
    }
};

TEST(ShortcutHandler, PressesReachTheirReactionsReleasesAndOthersDoNot) {
    kavri::app::Runtime runtime(1, 1);
    Seen seen;
    const auto caller = std::this_thread::get_id();
    kavri::app::ShortcutReactions reactions;
    reactions.toggle_bar = [&]() -> std::expected<void, std::string> {
        // The thread is recorded in the text, so a plain "toggle" proves that the reaction ran off
        // the calling thread.
        seen.add(std::this_thread::get_id() == caller ? "toggle on the caller" : "toggle");
        return {};
    };
    reactions.pointer_location = [&]() -> PointerReading {
        seen.add("pointer read");
        return std::unexpected(std::string("cannot open the X display"));
    };
    reactions.explore_task = [&](PointerReading where) -> asio::awaitable<void> {
        seen.add("explore: " + (where ? std::string("position") : where.error()));
        co_return;
    };
    reactions.shortcut_stop_task = [&]() -> asio::awaitable<void> {
        seen.add("stop");
        co_return;
    };

    const auto press = [&](Shortcut s, ShortcutState state = ShortcutState::Pressed) {
        kavri::app::on_global_shortcut(runtime, reactions, s, {1, state});
    };
    // None of these four calls may leave an entry; one that did would upset the exact list and
    // counts checked below.
    press(kavri::app::kBarShortcut, ShortcutState::Released);
    press(kavri::app::kExplainShortcut, ShortcutState::Released);
    press({kavri::shell::kCtrl | kavri::shell::kAlt, kavri::shell::Key::N});  // not exactly Alt+N
    press({kavri::shell::kShift | kavri::shell::kAlt, kavri::shell::Key::E});
    press(kavri::app::kBarShortcut);
    ASSERT_EQ(seen.wait_for(1), (std::vector<std::string>{"toggle"}));
    press(kavri::app::kExplainShortcut);
    // One press adds two entries, the pointer read and the task, so the total goes from 1 to 3.
    auto now = seen.wait_for(3);
    ASSERT_EQ(now.size(), 3U);
    EXPECT_EQ(now[1], "pointer read") << "the pointer is read inside the handler, before the task";
    EXPECT_EQ(now[2], "explore: cannot open the X display");
    press(kavri::app::kStopRecordingShortcut);
    EXPECT_EQ(seen.wait_for(4).back(), "stop");
}

TEST(ShortcutHandler, FailedBarTogglePrintsSpotlightLine) {
    kavri::app::Runtime runtime(1, 1);
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* errors = open_memstream(&buffer, &size);
    kavri::app::ShortcutReactions reactions;
    std::promise<void> ran;
    reactions.toggle_bar = [&]() -> std::expected<void, std::string> {
        ran.set_value();
        return std::unexpected(std::string("no spotlight"));
    };
    kavri::app::on_global_shortcut(runtime, reactions, kavri::app::kBarShortcut, {1, ShortcutState::Pressed},
                                   errors);
    ran.get_future().wait();
    runtime.stop();  // the blocking job has printed once the pool is joined
    // Closing must follow the stop, since the job writes to this stream; only then are the buffer
    // and size ready to read.
    std::fclose(errors);
    EXPECT_EQ(std::string(buffer, size), "spotlight: no spotlight\n");
    std::free(buffer);
}

}  // namespace
