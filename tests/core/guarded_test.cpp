/*
 * Checks what poisons a Guarded value: an exception that leaves the callback of with() does, while
 * one thrown when no lock is held does not. Once poisoned, both with() and lock() return an error.
 */
#include "core/guarded.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using kavri::app::Guarded;

TEST(Guarded, HolderLeavingByExceptionPoisons) {
    Guarded<int> value(1);
    EXPECT_EQ(value.with([](int& v) { return v + 1; }).value(), 2);

    EXPECT_THROW(value.with([](int& v) {
        v = 99;  // half-done update
        throw std::runtime_error("holder failed");
    }),
                 std::runtime_error);

    // The exception reached the caller unchanged, and the half-done 99 can no longer be read
    // through with().
    EXPECT_TRUE(value.poisoned());
    auto after = value.with([](int& v) { return v; });
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error(), "state poisoned");
    EXPECT_FALSE(value.lock().has_value());
}

TEST(Guarded, ExceptionRaisedOutsideTheHoldDoesNotPoison) {
    Guarded<int> value(1);
    try {
        {
            // The first star below opens the expected, the second reaches the value behind the
            // guard.
            auto locked = value.lock();
            ASSERT_TRUE(locked);
            **locked = 2;
        }
        throw std::runtime_error("after the lock was released");
    } catch (const std::runtime_error&) {
    }
    // A guard locked while an exception is already being handled is not blamed for it.
    try {
        throw std::runtime_error("outer");
    } catch (const std::runtime_error&) {
        auto locked = value.lock();
        ASSERT_TRUE(locked);
    }
    EXPECT_FALSE(value.poisoned());
    EXPECT_EQ(*value.with([](int& v) { return v; }), 2);
}

}  // namespace
