/*
 * Checks that a closure given to run_on_ui_thread, to its logged form or to the awaitable ui()
 * runs on the thread that owns the loop, and that its value or error comes back to the caller. The
 * test's own thread plays the UI thread through UiLoop, while workers post from outside and wait
 * for their answers. So a test must spin the context or close the loop before it joins a waiting
 * worker, or the join would never return. Two failures are kept apart by their texts: a post
 * refused after close(), and a queued task dropped by close().
 */
#include "core/ui_thread.hpp"
#include "shell/main_loop.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using kavri::app::run_on_ui_thread;
using kavri::shell::MainLoop;
using Result = std::expected<int, std::string>;

// A UI thread of its own: a fresh GLib context pushed as the thread default, run by this test.
struct UiLoop {
    GMainContext* context = g_main_context_new();
    std::unique_ptr<MainLoop> loop;
    // The context is made the thread default before the MainLoop is built on it, so anything that
    // looks up the default context during construction finds this one.
    UiLoop() {
        g_main_context_push_thread_default(context);
        loop = std::make_unique<MainLoop>(context);
    }
    // Undoes the constructor in reverse, so the loop goes while its context is still pushed and
    // referenced. GLib's push and pop act on the calling thread, so a UiLoop must be built and
    // destroyed on the same one.
    ~UiLoop() {
        loop.reset();
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }
    // Runs the loop until `done` holds, for at most ten seconds.
    // Waits, without running anything, until a task is queued.
    bool wait_for_queued_task() {
        // 1000 polls of 10 ms give up after about ten seconds. Pending asks whether a source is
        // ready but dispatches nothing, so the task is still queued afterwards.
        for (int i = 0; i < 1000 && !g_main_context_pending(context); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return g_main_context_pending(context);
    }
    // Each iteration is non-blocking (FALSE), because `done` may be made true by a worker without
    // any event that would wake the context. A blocking iteration could then sleep past both the
    // condition and the deadline.
    template <class Pred>
    bool spin_until(Pred done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(context, FALSE);
        // Asked once more, so a condition met during the last iteration still counts, and a
        // timeout gives false.
        return done();
    }
};

// Nothing iterates the context here, so a closure that was queued instead of run in place would
// leave the call waiting forever. The order list also shows that the inner call finishes before
// the outer closure goes on.
TEST(RunOnUiThread, OnTheUiThreadRunsAtOnceAndNestedCallsToo) {
    UiLoop ui;
    std::vector<std::string> order;
    auto result = run_on_ui_thread(*ui.loop, [&](MainLoop& loop) -> Result {
        order.push_back("outer");
        auto inner = run_on_ui_thread(loop, [&](MainLoop&) -> Result {
            order.push_back("inner");
            return 2;
        });
        order.push_back("after inner");
        return inner ? Result(*inner * 10) : inner;
    });
    order.push_back("returned");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, 20);
    EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner", "after inner", "returned"}));
}

TEST(RunOnUiThread, ManyWorkersEachGetTheirOwnResultFromTheUiThread) {
    UiLoop ui;
    constexpr int workers = 16, calls = 20;
    std::atomic<int> finished{0};
    std::atomic<int> wrong{0};
    std::atomic<int> off_thread{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            for (int c = 0; c < calls; ++c) {
                // Unique for each call, as c stays below 1000: worker 3, call 7 gives 3007. An
                // answer delivered to the wrong caller therefore shows up as a mismatch.
                const int mine = w * 1000 + c;
                auto result = run_on_ui_thread(*ui.loop, [mine, &off_thread](MainLoop& loop) -> Result {
                    if (!loop.is_ui_thread()) ++off_thread;
                    return mine;
                });
                if (!result || *result != mine) ++wrong;
            }
            ++finished;
        });
    }
    // The workers' 320 closures run inside this spin. Joining first would deadlock, with the
    // workers waiting for a UI thread that waits for them.
    EXPECT_TRUE(ui.spin_until([&] { return finished == workers; }));
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(off_thread, 0);
}

TEST(RunOnUiThread, ClosureErrorsPassThroughUnchanged) {
    UiLoop ui;
    std::promise<Result> answer;
    std::thread worker([&] {
        answer.set_value(run_on_ui_thread(*ui.loop, [](MainLoop&) -> Result { return std::unexpected("state poisoned"); }));
    });
    auto future = answer.get_future();
    // A zero wait only polls the future. Blocking on it here would stop the loop that the worker
    // needs for its answer.
    EXPECT_TRUE(ui.spin_until([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    worker.join();
    EXPECT_EQ(future.get().error(), "state poisoned");
}

TEST(RunOnUiThread, AfterTheLoopHasEndedThePostFailsAndTheClosureNeverRuns) {
    UiLoop ui;
    ui.loop->close();
    bool ran = false;
    auto on_ui = run_on_ui_thread(*ui.loop, [&](MainLoop&) -> Result {
        ran = true;
        return 1;
    });
    Result from_worker = 0;
    // Joined without spinning, because a refused post has to return by itself. The join also makes
    // it sound to read the plain `ran` and `from_worker` afterwards.
    std::thread([&] {
        from_worker = run_on_ui_thread(*ui.loop, [&](MainLoop&) -> Result {
            ran = true;
            return 1;
        });
    }).join();
    EXPECT_EQ(on_ui.error(), "runtime error: failed to send message to the webview");
    EXPECT_EQ(from_worker.error(), "runtime error: failed to send message to the webview");
    EXPECT_FALSE(ran);
}

TEST(RunOnUiThread, ATaskDiscardedUnrunAnswersClosedChannel) {
    UiLoop ui;
    std::promise<Result> answer;
    std::atomic<bool> ran{false};
    std::thread worker([&] {
        answer.set_value(run_on_ui_thread(*ui.loop, [&](MainLoop&) -> Result {
            ran = true;
            return 1;
        }));
    });
    // Wait until the task sits in the queue, then end the loop without running it.
    auto future = answer.get_future();
    // The task must be in the queue before close(). If close() came first, the post would be
    // refused and the worker would get the other error text.
    EXPECT_TRUE(ui.wait_for_queued_task());
    ui.loop->close();
    worker.join();
    EXPECT_EQ(future.get().error(), "receiving on a closed channel");
    EXPECT_FALSE(ran);
}

TEST(RunOnUiThread, LoggedFormWritesOneLineWithItsPrefix) {
    UiLoop ui;
    testing::internal::CaptureStderr();
    kavri::app::run_on_ui_thread_logged(*ui.loop, "spotlight: ", [](MainLoop&) -> std::expected<void, std::string> {
        return std::unexpected("no spotlight");
    });
    kavri::app::run_on_ui_thread_logged(*ui.loop, "dismiss: ", [](MainLoop&) -> std::expected<void, std::string> {
        return {};
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "spotlight: no spotlight\n");
}

TEST(UiAwaitable, ResumesOnTheWorkersWithTheResultWithoutHoldingAWorker) {
    UiLoop ui;
    asio::io_context io;
    // Sized up front, so each coroutine writes its own element and the vector never reallocates
    // under them.
    std::vector<Result> results(8);
    std::atomic<int> done{0};
    std::atomic<int> on_ui{0};
    for (int i = 0; i < 8; ++i) {
        asio::co_spawn(io, [&, i]() -> asio::awaitable<void> {
            results[i] = co_await kavri::app::ui(*ui.loop, [&, i](MainLoop& loop) -> Result {
                if (loop.is_ui_thread()) ++on_ui;
                return i * i;
            });
            ++done;
        }, asio::detached);
    }
    // One worker serves all eight coroutines while the UI thread is busy elsewhere.
    std::thread worker([&] { io.run(); });
    EXPECT_TRUE(ui.spin_until([&] { return done == 8; }));
    worker.join();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(results[i], Result(i * i));
    EXPECT_EQ(on_ui, 8);
}

TEST(UiAwaitable, DiscardedAndRefusedTasksGiveTheBridgeTexts) {
    UiLoop ui;
    asio::io_context io;
    Result discarded = 0, refused = 0;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        discarded = co_await kavri::app::ui(*ui.loop, [](MainLoop&) -> Result { return 1; });
        // Posted only after the first await has been answered, which here is close() dropping the
        // queued task. This one therefore meets a closed loop and is refused.
        refused = co_await kavri::app::ui(*ui.loop, [](MainLoop&) -> Result { return 2; });
    }, asio::detached);
    std::thread worker([&] { io.run(); });
    EXPECT_TRUE(ui.wait_for_queued_task());
    ui.loop->close();
    worker.join();
    EXPECT_EQ(discarded.error(), "receiving on a closed channel");
    EXPECT_EQ(refused.error(), "runtime error: failed to send message to the webview");
}

}  // namespace

#include "fakes/fake_shell.hpp"

namespace {

// No GLib loop exists here: the closure gets the fake shell itself, and both values and errors
// must come back without anything being spun.
TEST(RunOnUiThread, WorksWithTheFakeShellToo) {
    kavri::fakes::FakeShell shell;
    shell.add_window("overlay");
    auto shown = run_on_ui_thread(shell, [](kavri::shell::Shell& s) -> std::expected<void, std::string> {
        kavri::shell::Window* overlay = s.window("overlay");
        if (overlay == nullptr) return std::unexpected("no overlay");
        return overlay->show_inactive();
    });
    EXPECT_TRUE(shown);
    EXPECT_EQ(dynamic_cast<kavri::fakes::FakeWindow*>(shell.window("overlay"))->calls,
              std::vector<std::string>{"show_inactive"});
    auto missing = run_on_ui_thread(shell, [](kavri::shell::Shell& s) -> std::expected<void, std::string> {
        if (s.window("spotlight") == nullptr) return std::unexpected("no spotlight");
        return {};
    });
    EXPECT_EQ(missing.error(), "no spotlight");
}

}  // namespace
