// Waiting, against a made-up clock, until the overlay's cleared drawing is off the screen: its
// own pixels transparent first, then the screen over them repainted and quiet; bounded.
#include <gtest/gtest.h>

#include "fakes/fake_screen_probe.hpp"
#include "windows/overlay_settle.hpp"

namespace kavri::app {
namespace {

using ms = std::chrono::milliseconds;

struct SettleCase {
    const char* what;
    std::optional<ms> clear_at;
    std::vector<ms> paints;
    bool settled;
    ms not_before;  // the wait did not end before this
};

TEST(OverlaySettle, WaitsForTheWindowThenForTheScreenAndGivesUpAtTheBound) {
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
        const bool settled = await_off_screen(probe, 7, {0, 0, 100, 40}, bound, probe.clock());
        EXPECT_EQ(settled, c.settled);
        EXPECT_GE(probe.elapsed, c.not_before);
        EXPECT_LE(probe.elapsed, bound + 2 * kSettleLook);  // bounded whatever the screen does
        if (c.settled) {
            // Once it answers, the window is transparent and the screen holds its last repaint.
            EXPECT_TRUE(*probe.transparent(7, {}));
            EXPECT_EQ(*probe.screen_digest({}), c.paints.size());
        }
    }
}

TEST(OverlaySettle, AnUnreadableWindowEndsTheWaitAtOnceUnsettled) {
    fakes::FakeScreenProbe probe;
    probe.fault = "could not read the window: gone";
    EXPECT_FALSE(await_off_screen(probe, 7, {0, 0, 100, 40}, ms{1000}, probe.clock()));
    EXPECT_EQ(probe.elapsed, ms{0});
    EXPECT_EQ(probe.window_reads, 1);
}

}  // namespace
}  // namespace kavri::app
