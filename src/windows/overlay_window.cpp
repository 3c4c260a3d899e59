/*
 * Shows and stacks the overlay, waits for its drawing to leave the screen before a capture, and
 * maps boxes of the model's image to desktop and overlay coordinates. The wait combines the page's
 * own reports with a look at the real pixels, and either source may be absent. The mapping is
 * plain arithmetic that drops results that are not finite.
 */
#include "windows/overlay_window.hpp"

#include <cmath>

#include "core/ui_thread.hpp"
#include "windows/bar_window.hpp"
#include "platform/screen_wait.hpp"

namespace kavri::app {

Outcome show_overlay(UiWindows& ui) {
    if (auto shown = map_overlay(ui); !shown) return shown;
    raise_overlay(ui);
    return {};
}

Outcome map_overlay(UiWindows& ui) {
    shell::Window* overlay = ui.window(kOverlayLabel);
    if (overlay == nullptr) return std::unexpected(std::string("no overlay"));
    // X11 has no capture exclusion; the overlay is cleared and hidden before every capture.
    return overlay->show_inactive();
}

void raise_overlay(UiWindows& ui) {
    shell::Window* overlay = ui.window(kOverlayLabel);
    if (overlay == nullptr) return;
    // Above the windows raised since the last drawing, but under the bar.
    if (shell::Window* bar = ui.window(kBarLabel)) ui.system.keep_popup_under(*overlay, *bar);
    else ui.system.raise(*overlay);
}

bool await_overlay_cleared(UiWindows& ui, std::optional<platform::PixelRect> region, std::chrono::milliseconds bound) {
    if (ui.clears == nullptr && ui.probe == nullptr) return true;
    // Only the window lookup runs on the UI thread. Both waits below block the calling thread, so
    // the UI thread stays free meanwhile. A handle of 0 stands for an overlay that is missing or
    // hidden.
    auto shown = run_on_ui_thread(ui.poster, [&ui](shell::Poster&) -> std::expected<platform::WindowHandle, std::string> {
        shell::Window* overlay = ui.window(kOverlayLabel);
        if (overlay == nullptr || !overlay->is_visible()) return 0;
        return overlay->x11_window();
    });
    if (!shown || *shown == 0) return true;  // a hidden overlay is not in the picture
    // The two waits add up: with the default bound, 2000 ms here and then up to 1000 ms for the
    // pixels.
    if (ui.clears != nullptr) (void)ui.clears->wait_drawn(bound);  // past the bound the capture goes ahead
    if (ui.probe == nullptr) return true;
    if (!region) {
        auto whole = ui.probe->bounds(*shown);
        if (!whole) return false;
        region = *whole;
    }
    return platform::await_cleared(*ui.probe, *shown, *region, kOverlaySettleWait, platform::real_probe_clock());
}

bool is_finite(const Ring& ring) {
    return std::isfinite(ring.x) && std::isfinite(ring.y) && std::isfinite(ring.w) && std::isfinite(ring.h);
}

std::optional<MappedBox> map_box(const wire::Highlight& highlight, const Frame& frame, ScreenPoint overlay_origin,
                                 ModelSize model_size) {
    // For an image 1000 wide on a screen 2000 wide at x 100, sx is 2: a box with left 50 lands at
    // desktop x 200, which is ring x 100 when the overlay also starts at 100. A zero model size
    // gives infinity or NaN here, caught by the check below.
    const double sx = frame.screen_size[0] / static_cast<double>(model_size.width);
    const double sy = frame.screen_size[1] / static_cast<double>(model_size.height);
    const auto& box = highlight.box;
    MappedBox mapped;
    mapped.desktop = {box.left * sx + frame.screen_origin[0], box.top * sy + frame.screen_origin[1],
                      (box.right - box.left) * sx, (box.bottom - box.top) * sy};
    mapped.ring = {mapped.desktop.x - overlay_origin.x, mapped.desktop.y - overlay_origin.y, mapped.desktop.w,
                   mapped.desktop.h, highlight.label};
    const auto& d = mapped.desktop;
    // The desktop width and height need no test of their own, as the ring holds the same values.
    if (!is_finite(mapped.ring) || !std::isfinite(d.x) || !std::isfinite(d.y)) return std::nullopt;
    return mapped;
}

std::vector<Ring> map_boxes_to_screen(const std::vector<wire::Highlight>& highlights, const Frame& frame,
                                      ScreenPoint overlay_origin, ModelSize model_size) {
    std::vector<Ring> rings;
    for (const auto& highlight : highlights) {
        if (auto mapped = map_box(highlight, frame, overlay_origin, model_size)) rings.push_back(std::move(mapped->ring));
    }
    return rings;
}

}  // namespace kavri::app
