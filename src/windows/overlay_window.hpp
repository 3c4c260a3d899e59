#pragma once

// The overlay's native side: showing it, overlay coordinates and the mapping of the service's
// boxes into them, and sending its drawing events.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "windows/ui_windows.hpp"
#include "shell/json_text.hpp"
#include "wire/answer_parts.hpp"
#include "wire/codec.hpp"

namespace kavri::app {

// "no overlay" without the window; otherwise shows it without activating it and raises it.
Outcome show_overlay(UiWindows& ui);

// show_overlay in its two halves, for a drawing that must not wait for the raise: the raise asks
// the X server where the bar's frame is, round trips that the page's frame can be drawn during.
// Its requests still reach the server before any of that frame does.
Outcome map_overlay(UiWindows& ui);
void raise_overlay(UiWindows& ui);

// A box of the model's image as a desktop rectangle and as a ring in overlay coordinates.
struct MappedBox {
    ScreenRect desktop;
    Ring ring;
};

// None when the result is not finite (a zero model size, or a box that is not a number): such
// a box is never drawn.
std::optional<MappedBox> map_box(const wire::Highlight& highlight, const Frame& frame, ScreenPoint overlay_origin,
                                 ModelSize model_size);

// The rings of the highlights in list order; a highlight that does not map to finite numbers is
// left out.
std::vector<Ring> map_boxes_to_screen(const std::vector<wire::Highlight>& highlights, const Frame& frame,
                                      ScreenPoint overlay_origin, ModelSize model_size);

bool is_finite(const Ring& ring);

inline constexpr std::string_view kNull = "null";

// A JSON value as compact text, its keys in byte order, its floats by the float rule; text that
// is not UTF-8 is replaced.
inline std::string json_text(const nlohmann::json& value) { return shell::JsonText(value).text(); }

// Sends an event through the overlay window: false when it does not exist. A clear that went out
// is counted, for `await_overlay_cleared`.
inline bool send_overlay(UiWindows& ui, std::string_view event, std::string json_text = std::string(kNull)) {
    if (!ui.has(kOverlayLabel)) return false;
    const bool sent = ui.events.send(kOverlayLabel, event, std::move(json_text));
    if (sent && event == "clear" && ui.clears != nullptr) ui.clears->sent();
    return sent;
}

// How long a capture waits for the overlay page to draw its clears: a busy machine draws a frame
// in a few hundred milliseconds; a page that never answers must not hold the action for long.
inline constexpr std::chrono::milliseconds kOverlayClearWait{2000};
// How long a capture then waits for the overlay to be off the screen: a busy machine composites
// a frame in well under this, and a window that never clears must not hold the action for long.
inline constexpr std::chrono::milliseconds kOverlaySettleWait{1000};

// Off the UI thread, before a capture that follows a clear: waits, at most `bound`, until the
// overlay page has drawn every clear sent to it, then (with a screen probe, at most a second
// more) until the overlay's own pixels over `region` (the whole window when none) are
// transparent and the screen there shows it. True at once when the overlay is hidden or missing
// (a hidden page draws nothing, and it is not in the picture), and true without a probe; false
// when its drawing may still be on the screen there, or the probe could not tell.
bool await_overlay_cleared(UiWindows& ui, std::optional<platform::PixelRect> region = std::nullopt,
                           std::chrono::milliseconds bound = kOverlayClearWait);
inline bool send_bar(UiWindows& ui, std::string_view event, std::string json_text = std::string(kNull)) {
    if (!ui.has(kBarLabel)) return false;
    return ui.events.send(kBarLabel, event, std::move(json_text));
}

}  // namespace kavri::app
