#pragma once

// A see-through window and the screen it is shown on, against a made-up clock: the window's
// drawing shows on the screen from `drawn_at`, its own pixels turn transparent at `clear_at`, and
// the screen over it is repainted at each of `paints` (its digest is the number of repaints so
// far).
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_probe.hpp"
#include "platform/screen_wait.hpp"

namespace kavri::fakes {

struct FakeScreenProbe final : platform::ScreenProbe {
    using ms = std::chrono::milliseconds;
    std::chrono::steady_clock::time_point start{};
    ms elapsed{0};
    std::optional<ms> drawn_at;   // none: never shows
    std::optional<ms> clear_at;   // none: never transparent
    std::vector<ms> paints;       // repaint times of the screen
    std::optional<std::string> fault;  // every read fails with it
    int window_reads = 0;
    int screen_reads = 0;
    std::vector<platform::PlacedPoint> looked_at;  // the points of the last look for a drawing

    platform::ProbeClock clock() {
        return {[this] { return start + elapsed; }, [this](ms pause) { elapsed += pause; }};
    }

    platform::Result<platform::PixelRect> bounds(platform::WindowHandle) override {
        if (fault) return platform::failure(*fault);
        return platform::PixelRect{0, 0, 1920, 1080};
    }
    platform::Result<bool> transparent(platform::WindowHandle, const platform::PixelRect&) override {
        ++window_reads;
        if (fault) return platform::failure(*fault);
        return clear_at && elapsed >= *clear_at;
    }
    platform::Result<std::uint64_t> screen_digest(const platform::PixelRect&) override {
        ++screen_reads;
        if (fault) return platform::failure(*fault);
        std::uint64_t painted = 0;
        for (ms at : paints) painted += elapsed >= at ? 1 : 0;
        return painted;
    }
    platform::Result<bool> drawn_on_screen(platform::WindowHandle, std::span<const platform::PlacedPoint> points) override {
        ++window_reads;
        looked_at.assign(points.begin(), points.end());
        if (fault) return platform::failure(*fault);
        return drawn_at && elapsed >= *drawn_at;
    }
};

}  // namespace kavri::fakes
