/*
 * Polls a ScreenProbe under a deadline until a drawing has left the screen or has appeared on it.
 * Both waits take the time and their pauses from the ProbeClock passed in, so a substitute clock
 * can drive them.
 */
#include "platform/screen_wait.hpp"

#include <optional>
#include <thread>

namespace kavri::platform {

ProbeClock real_probe_clock() {
    return {[] { return std::chrono::steady_clock::now(); },
            [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

bool await_cleared(ScreenProbe& probe, WindowHandle window, const PixelRect& rect, std::chrono::milliseconds bound,
                   const ProbeClock& clock) {
    const auto deadline = clock.now() + bound;
    // Empty until the window's own pixels have been seen transparent; after that only the screen's
    // digests are compared.
    std::optional<std::uint64_t> last;
    while (true) {
        if (!last) {
            auto clear = probe.transparent(window, rect);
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
        // Checked after the look, so even a bound of zero gets one look.
        if (clock.now() >= deadline) return false;
        // 16 ms while the window still has pixels, 32 ms between digests.
        clock.sleep(last ? 2 * kClearedLook : kClearedLook);
    }
}

bool await_drawn(ScreenProbe& probe, WindowHandle window, std::span<const PlacedPoint> points,
                 std::chrono::milliseconds bound, const ProbeClock& clock, std::stop_token stop) {
    const auto deadline = clock.now() + bound;
    while (!stop.stop_requested() && clock.now() < deadline) {
        if (auto drawn = probe.drawn_on_screen(window, points); drawn && *drawn) return true;
        clock.sleep(kDrawnLook);
    }
    return false;
}

}  // namespace kavri::platform
