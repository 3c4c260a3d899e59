#pragma once

// Waiting until a drawing the overlay took away is off the screen: the page's report that it
// drew the cleared frame says nothing of the web engine's way to the X window, nor of the
// compositing manager's repaint of the screen after it, and both lag on a busy machine.
#include <chrono>
#include <functional>

#include "platform/screen_probe.hpp"

namespace kavri::app {

struct SettleClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};

// A plain steady clock and sleep of the calling thread.
SettleClock real_settle_clock();

// How long a capture waits for the overlay to be off the screen, past the page's report: a
// busy machine composites a frame in well under this, and a window that never clears must not
// hold the action for long.
inline constexpr std::chrono::milliseconds kOverlaySettleWait{1000};
// The pause between two looks: about a frame.
inline constexpr std::chrono::milliseconds kSettleLook{16};

// True once the overlay's own pixels over `rect` are transparent and then the screen over
// `rect` reads the same twice, two frames apart (the compositing manager has painted what it
// had). False when that did not happen within `bound`, or the pixels could not be read.
bool await_off_screen(platform::ScreenProbe& probe, platform::WindowHandle overlay, const platform::PixelRect& rect,
                      std::chrono::milliseconds bound, const SettleClock& clock);

}  // namespace kavri::app
