#include "capture/kept_worker.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <functional>
#include <future>

namespace kavri::capture {
namespace {

// What a job saw of where it ran: its CPU and how many CPUs it was allowed.
struct Seen {
    int cpu = -1;
    int allowed = 0;
};

// Runs `then` on the worker and answers what the job saw once `then` had run.
Seen run_job(KeptWorker& worker, bool elsewhere, std::function<void()> then = [] {}) {
    std::promise<Seen> seen;
    auto answer = seen.get_future();
    const auto job = [&seen, &then] {
        cpu_set_t set;
        CPU_ZERO(&set);
        (void)sched_getaffinity(0, sizeof set, &set);
        const Seen here{sched_getcpu(), CPU_COUNT(&set)};
        then();
        seen.set_value(here);
    };
    // The worker takes a job once it has put the last one down.
    bool offered = false;
    for (int i = 0; i < 100000 && !offered; ++i) {
        offered = worker.offer(job, elsewhere);
        if (!offered) sched_yield();
    }
    EXPECT_TRUE(offered);
    if (!offered) return {};
    return answer.get();
}

TEST(KeptWorker, AJobOfferedElsewhereRunsOffTheCallersCpuAndTheThreadIsFreedAfter) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one CPU: nowhere else to run";
    int only = 0;
    while (!CPU_ISSET(only, &all)) ++only;

    auto* worker = new KeptWorker();  // its thread outlives the test
    (void)run_job(*worker, false);    // started while this thread may run anywhere
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(only, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    for (int round = 0; round < 5; ++round) {
        // As a busy machine's scheduler does: the worker held to the CPU of the thread that wakes it.
        (void)run_job(*worker, false, [&one] { (void)sched_setaffinity(0, sizeof one, &one); });
        EXPECT_NE(run_job(*worker, true).cpu, only) << "round " << round;
        EXPECT_EQ(run_job(*worker, false).allowed, CPU_COUNT(&all)) << "round " << round;
        (void)run_job(*worker, false, [&all] { (void)sched_setaffinity(0, sizeof all, &all); });
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

}  // namespace
}  // namespace kavri::capture
