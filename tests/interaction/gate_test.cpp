/*
 * Checks a gate that admits one holder at a time: try_enter() gives a guard or an error, and
 * busy() stays true until the guard leaves, by leave() or by its destruction. The tests cover
 * refusal, repeated leaving, an exception and a race between threads.
 */
#include "interaction/gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using kavri::interaction::OperationGate;

TEST(OperationGate, BusyWhileHeldFreeAfterLeaving) {
    OperationGate gate;
    EXPECT_FALSE(gate.busy());
    {
        auto first = gate.try_enter();
        ASSERT_TRUE(first.has_value());
        EXPECT_TRUE(gate.busy());

        auto second = gate.try_enter();
        ASSERT_FALSE(second.has_value());
        EXPECT_EQ(second.error(), "Kavri is still finishing the previous request.");
        EXPECT_TRUE(gate.busy()) << "a refused entry leaves the holder's flag alone";
    }
    EXPECT_FALSE(gate.busy());
    // The returned guard is a temporary, so the gate is free again after this statement.
    EXPECT_TRUE(gate.try_enter().has_value());
}

TEST(OperationGate, ExplicitLeaveClearsOnceEvenWhenTheGuardGoesLater) {
    OperationGate gate;
    auto guard = gate.try_enter();
    ASSERT_TRUE(guard);
    guard->leave();
    EXPECT_FALSE(gate.busy());

    auto next = gate.try_enter();  // someone else enters
    ASSERT_TRUE(next);
    guard->leave();  // the first holder's second leave must not free the new holder
    EXPECT_TRUE(gate.busy());
}

TEST(OperationGate, FailingHolderLeavesOnUnwind) {
    OperationGate gate;
    try {
        auto guard = gate.try_enter();
        throw std::runtime_error("capture failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(gate.busy());
}

TEST(OperationGate, OnlyOneOfManySimultaneousEntriesWins) {
    OperationGate gate;
    constexpr int kThreads = 8;
    std::atomic<int> winners{0};
    std::atomic<bool> go{false};
    std::vector<std::jthread> threads;
    // Keeps the winning guard beyond its thread; if it ended there, a later thread could enter as
    // well and be counted.
    std::vector<std::optional<kavri::interaction::GateGuard>> held(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            auto guard = gate.try_enter();
            if (guard) {
                winners.fetch_add(1);
                // Each thread writes only to its own slot, so the vector needs no lock.
                held[i].emplace(std::move(*guard));
            }
        });
    }
    go = true;
    // Destroying a jthread joins it, so the count is final afterwards.
    threads.clear();
    EXPECT_EQ(winners.load(), 1);
}

}  // namespace
