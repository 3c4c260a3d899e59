#pragma once

// Waiting until a drawing of one of the program's see-through windows is on the screen, or off
// it again: the page's report that it drew a frame says nothing of the web engine's way to the
// X window, nor of the compositing manager's repaint of the screen after it, and both lag on a
// busy machine.
#include <chrono>
#include <functional>
#include <span>
#include <stop_token>

#include "platform/screen_probe.hpp"

namespace kavri::platform {

struct ProbeClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};

// A plain steady clock and sleep of the calling thread.
ProbeClock real_probe_clock();

// The pause between two looks for a cleared drawing: about a frame.
inline constexpr std::chrono::milliseconds kClearedLook{16};
// The pause between two looks for a drawing: a look costs a few one-pixel reads, and this is
// often enough to see the frame the compositing manager puts out.
inline constexpr std::chrono::milliseconds kDrawnLook{2};

// True once the window's own pixels over `rect` are transparent and then the screen over
// `rect` reads the same twice, two frames apart (the compositing manager has painted what it
// had). False when that did not happen within `bound`, or at the first read that fails.
bool await_cleared(ScreenProbe& probe, WindowHandle window, const PixelRect& rect, std::chrono::milliseconds bound,
                   const ProbeClock& clock);

// True once the window's drawing shows on the screen at any of `points`. A read that fails is
// looked at again: the window may be between two of its frames. False when `bound` passed (no
// look at all when it has already) or `stop` was asked for.
bool await_drawn(ScreenProbe& probe, WindowHandle window, std::span<const PlacedPoint> points,
                 std::chrono::milliseconds bound, const ProbeClock& clock, std::stop_token stop = {});

}  // namespace kavri::platform
