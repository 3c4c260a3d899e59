// Waiting, against a made-up clock, until a see-through window's drawing is on the screen, or its
// cleared drawing is off it: its own pixels transparent first, then the screen over them
// repainted and quiet; bounded.
#include <gtest/gtest.h>

#include <stop_token>

#include "fakes/fake_screen_probe.hpp"
#include "platform/screen_wait.hpp"
#include "platform/x11/screen_probe.hpp"

namespace kavri::platform {
namespace {

using ms = std::chrono::milliseconds;

struct SettleCase {
    const char* what;
    std::optional<ms> clear_at;
    std::vector<ms> paints;
    bool settled;
    ms not_before;  // the wait did not end before this
};

TEST(ScreenProbe, UntilClearedWaitsForTheWindowThenForTheScreenAndGivesUpAtTheBound) {
    const ms bound{1000};
    const std::vector<SettleCase> cases = {
        {"already clear and painted", ms{0}, {}, true, ms{0}},
        // The page's frame reaches the window late; the screen is repainted after it, in steps.
        {"window late, screen painted in steps", ms{300}, {ms{310}, ms{350}, ms{390}}, true, ms{390}},
        {"never transparent", std::nullopt, {}, false, bound},
        {"the screen never quiet", ms{0},
         [] {
             std::vector<ms> every_frame;
             for (int t = 0; t <= 3000; t += 16) every_frame.push_back(ms{t});
             return every_frame;
         }(),
         false, bound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fakes::FakeScreenProbe probe;
        probe.clear_at = c.clear_at;
        probe.paints = c.paints;
        const bool settled = await_cleared(probe, 7, {0, 0, 100, 40}, bound, probe.clock());
        EXPECT_EQ(settled, c.settled);
        EXPECT_GE(probe.elapsed, c.not_before);
        EXPECT_LE(probe.elapsed, bound + 2 * kClearedLook);  // bounded whatever the screen does
        if (c.settled) {
            // Once it answers, the window is transparent and the screen holds its last repaint.
            EXPECT_TRUE(*probe.transparent(7, {}));
            EXPECT_EQ(*probe.screen_digest({}), c.paints.size());
        }
    }
}

TEST(ScreenProbe, AnUnreadableWindowEndsTheWaitUntilClearedAtOnceUnsettled) {
    fakes::FakeScreenProbe probe;
    probe.fault = "could not read the window: gone";
    EXPECT_FALSE(await_cleared(probe, 7, {0, 0, 100, 40}, ms{1000}, probe.clock()));
    EXPECT_EQ(probe.elapsed, ms{0});
    EXPECT_EQ(probe.window_reads, 1);
}

TEST(ScreenProbe, UntilDrawnLooksEveryFewMillisecondsUpToTheBoundThroughFailedReads) {
    const PlacedPoint border[] = {{1, 40}, {218, 40}};
    struct Case {
        const char* what;
        std::optional<ms> drawn_at;
        std::optional<std::string> fault;
        ms bound;
        bool drawn;
        ms ended_at;  // no later than a look after this
    };
    const Case cases[] = {
        {"already on the screen", ms{0}, std::nullopt, ms{2000}, true, ms{0}},
        {"on the screen some frames later", ms{300}, std::nullopt, ms{2000}, true, ms{300}},
        {"never on the screen", std::nullopt, std::nullopt, ms{2000}, false, ms{2000}},
        {"every read fails", ms{0}, "could not read the window: gone", ms{2000}, false, ms{2000}},
        {"the time was up before the first look", ms{0}, std::nullopt, ms{0}, false, ms{0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fakes::FakeScreenProbe probe;
        probe.drawn_at = c.drawn_at;
        probe.fault = c.fault;
        EXPECT_EQ(await_drawn(probe, 7, border, c.bound, probe.clock()), c.drawn);
        EXPECT_GE(probe.elapsed, c.ended_at);
        EXPECT_LE(probe.elapsed, c.ended_at + kDrawnLook);
        // One look per pause, none when the time was already up.
        EXPECT_EQ(probe.window_reads, c.bound.count() == 0 ? 0 : 1 + probe.elapsed / kDrawnLook - (c.drawn ? 0 : 1));
    }
}

TEST(ScreenProbe, UntilDrawnStopsWhenAskedWithoutLooking) {
    fakes::FakeScreenProbe probe;
    probe.drawn_at = ms{0};
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(await_drawn(probe, 7, std::vector<PlacedPoint>{{1, 1}}, ms{2000}, probe.clock(), stop.get_token()));
    EXPECT_EQ(probe.window_reads, 0);
}

// A window's premultiplied pixel against the screen's: drawn only when mostly opaque and laid
// over whatever is below, to the compositing manager's rounding.
TEST(DrawnPixels, APixelCountsOnlyMostlyOpaqueAndLaidOverWhatIsBelow) {
    struct Case {
        std::uint32_t own, screen;
        bool drawn;
        const char* what;
    };
    const Case cases[] = {
        {0xff22c55eu, 0xff22c55eu, true, "opaque, shown as it is"},
        {0xff22c55eu, 0xff24c35du, true, "opaque, within the rounding"},
        {0xff22c55eu, 0xffffffffu, false, "opaque, the screen shows white instead"},
        {0xff22c55eu, 0xff000000u, false, "opaque, the screen shows black instead"},
        // 0xc0 lets a quarter through: each channel may rise by up to 63 over white.
        {0xc01a9447u, 0xff59d385u, true, "mostly opaque over white"},
        {0xc01a9447u, 0xff1a9447u, true, "mostly opaque over black"},
        {0xc01a9447u, 0xff70e0a0u, false, "more light through than its alpha lets"},
        {0xbf1a9447u, 0xff1a9447u, false, "below the opacity of a border: its glow"},
        {0x00000000u, 0xff000000u, false, "transparent"},
    };
    for (const auto& c : cases) EXPECT_EQ(x11::shows_drawn(c.own, c.screen), c.drawn) << c.what;
}

}  // namespace
}  // namespace kavri::platform
