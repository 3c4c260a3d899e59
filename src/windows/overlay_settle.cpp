/*
 * Polls a screen probe in two stages: the overlay's own pixels must first turn transparent, then
 * two digests of the screen in a row must match. One loop runs both, `last` staying empty until
 * the first stage is over.
 */
#include "windows/overlay_settle.hpp"

#include <optional>
#include <thread>

namespace kavri::app {

SettleClock real_settle_clock() {
    return {[] { return std::chrono::steady_clock::now(); },
            [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

bool await_off_screen(platform::ScreenProbe& probe, platform::WindowHandle overlay, const platform::PixelRect& rect,
                      std::chrono::milliseconds bound, const SettleClock& clock) {
    const auto deadline = clock.now() + bound;
    std::optional<std::uint64_t> last;
    while (true) {
        if (!last) {
            auto clear = probe.transparent(overlay, rect);
            if (!clear) return false;
            if (*clear) {
                auto first = probe.screen_digest(rect);
                if (!first) return false;
                last = *first;
            }
        } else {
            auto next = probe.screen_digest(rect);
            if (!next) return false;
            if (*next == *last) return true;
            last = *next;  // still being painted: look again
        }
        // Tested after the look, so a zero bound still gets one look, though success takes at
        // least two.
        if (clock.now() >= deadline) return false;
        clock.sleep(last ? 2 * kSettleLook : kSettleLook);
    }
}

}  // namespace kavri::app
