/*
 * Checks how Runtime divides work between its workers, which run coroutines, and a separate pool
 * for blocking jobs. A task that awaits run_blocking gives up its worker, and continues on a
 * worker with the job's result. Promises carry results back to the test thread, with waits limited
 * to five seconds.
 */
#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <string>
#include <thread>

namespace {

using kavri::app::Runtime;

TEST(Runtime, BlockingWorkRunsOffTheWorkersAndTheTaskResumesOnThem) {
    Runtime runtime(2, 2);
    std::promise<std::tuple<std::thread::id, std::thread::id, std::thread::id, std::string>> seen;
    // A coroutine lambda's captures live in the lambda object, so it must outlive the task.
    auto task = [&]() -> asio::awaitable<void> {
        const auto before = std::this_thread::get_id();
        std::thread::id in_job;
        std::string result = co_await runtime.run_blocking([&] {
            in_job = std::this_thread::get_id();
            return std::string("captured");
        });
        seen.set_value({before, in_job, std::this_thread::get_id(), result});
    };
    runtime.spawn(task());
    auto future = seen.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto [before, in_job, after, result] = future.get();
    EXPECT_EQ(result, "captured");
    // `before` and `after` are not compared with each other: with two workers the task may resume
    // on either.
    EXPECT_NE(in_job, before);
    EXPECT_NE(in_job, after) << "the task resumes on a worker, not on the blocking pool";
}

TEST(Runtime, ManyTasksWaitOnBlockingWorkWithoutHoldingWorkers) {
    // One worker, four blocking jobs that only finish together: a worker held by a wait would deadlock.
    Runtime runtime(1, 4);
    // Each job waits for the other three, so the pool needs all four threads.
    std::latch all_started(4);
    std::atomic<int> finished{0};
    std::promise<void> done;
    auto task = [&]() -> asio::awaitable<void> {
        co_await runtime.run_blocking([&] {
            all_started.count_down();
            all_started.wait();
        });
        // fetch_add returns the old value, so 3 marks the fourth and last task.
        if (finished.fetch_add(1) == 3) done.set_value();
    };
    for (int i = 0; i < 4; ++i) runtime.spawn(task());
    EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(Runtime, AFailingTaskDoesNotStopTheOthers) {
    Runtime runtime(1, 1);
    runtime.spawn([]() -> asio::awaitable<void> {
        throw std::runtime_error("boom");
        co_return;
    }());
    std::promise<void> ran;
    auto task = [&]() -> asio::awaitable<void> {
        ran.set_value();
        co_return;
    };
    // The only worker has to survive the first task's exception for this one to run.
    runtime.spawn(task());
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

}  // namespace
