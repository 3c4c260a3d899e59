/*
 * Checks two pieces of shell state with made-up times, so nothing here waits. PageRestarts::next
 * is told when a page ended and answers how long to pause before the next load; its answer depends
 * on the earlier calls, so the calls within a test must stay in time order. KeptEvents::note
 * numbers the events it keeps, and latest reads them back per window.
 */
#include "shell/kept_events.hpp"
#include "shell/page_restarts.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;
using kavri::shell::KeptEvents;
using kavri::shell::PageRestarts;

TEST(PageRestarts, AtOnceUpToTheLimitThenAfterGrowingPausesUntilAPageLivesAWholePeriod) {
    PageRestarts restarts(3, 60s, {10s, 30s, 60s});
    const auto t0 = PageRestarts::Clock::time_point{} + 1000s;
    struct Case {
        std::chrono::seconds at;
        std::chrono::seconds pause;
        const char* why;
    };
    // A page's life is counted from its load, which is the previous end plus the pause given. The
    // end at 130s gets 60s, so the load is at 190s, and an end at 250s finds a full 60s lived.
    const Case cases[] = {
        {0s, 0s, "first end"},
        {9s, 0s, "second"},
        {18s, 0s, "third, the limit"},
        {27s, 10s, "a fourth within the minute waits"},
        {38s, 30s, "the next end soon after its load waits longer"},
        {69s, 60s, "then each minute"},
        {130s, 60s, "still each minute: the page never lived a period since its load"},
        {130s + 60s + 60s, 0s, "it lived a whole period since its last load: at once again"},
        {251s, 0s, "the count starts afresh"},
    };
    for (const auto& c : cases) EXPECT_EQ(restarts.next(t0 + c.at), c.pause) << c.why;
}

// Past its pauses the road has nothing more to try: a page that ended after each of them.
TEST(PageRestarts, OnlyAPageThatEndsAfterEveryPauseGoesPastThePauses) {
    PageRestarts restarts(2, 60s, {10s, 30s});
    const auto t0 = PageRestarts::Clock::time_point{} + 1000s;
    restarts.next(t0);
    restarts.next(t0 + 1s);
    EXPECT_EQ(restarts.pauses_in_a_row(), 0u);
    EXPECT_EQ(restarts.next(t0 + 2s), 10s);
    EXPECT_EQ(restarts.next(t0 + 13s), 30s);
    // Two pauses were given, 10s and 30s, which equals the two kinds and is not yet past them; the
    // next end makes it three.
    EXPECT_EQ(restarts.pauses_in_a_row(), restarts.pause_kinds());
    restarts.next(t0 + 44s);
    EXPECT_GT(restarts.pauses_in_a_row(), restarts.pause_kinds()) << "it ended right after the last pause too";
    // One that lived a whole period after its load is met at once again, the count afresh.
    EXPECT_EQ(restarts.next(t0 + 44s + 60s + 60s), 0s);
    EXPECT_EQ(restarts.pauses_in_a_row(), 0u);
}

TEST(PageRestarts, AnEndNowAndThenIsAlwaysMetAtOnce) {
    PageRestarts restarts;  // five a minute
    const auto t0 = PageRestarts::Clock::time_point{} + 1000s;
    // Ends 13s apart put at most five in one minute, at 0, 13, 26, 39 and 52s; the sixth comes at
    // 65s.
    for (int i = 0; i < 30; ++i) EXPECT_EQ(restarts.next(t0 + i * 13s), 0s) << i;
}

TEST(KeptEvents, OnlyLastingEventsAreKeptThePerWindowLatestWithARisingNumber) {
    KeptEvents kept({"update-available"});
    // Zero means not kept, so a kept event's number must be above it.
    EXPECT_EQ(kept.note("main", "ring", "{}"), 0u) << "a moment is not kept";
    EXPECT_FALSE(kept.latest("main", "ring"));
    const auto first = kept.note("main", "update-available", R"({"available":"9.9.8"})");
    const auto second = kept.note("main", "update-available", R"({"available":"9.9.9"})");
    EXPECT_GT(first, 0u);
    EXPECT_GT(second, first);
    EXPECT_EQ(kept.latest("main", "update-available"), (KeptEvents::Kept{second, R"({"available":"9.9.9"})"}));
    EXPECT_FALSE(kept.latest("spotlight", "update-available")) << "kept per window";
    EXPECT_GT(kept.note("spotlight", "update-available", "null"), second) << "numbers rise across windows";
}

}  // namespace
