#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/desktop.hpp"
#include "capture/geometry.hpp"
#include "capture/records.hpp"
#include "platform/capture.hpp"

namespace kavri::capture {

// One screen capture: the JPEG sent to the service, the scaled pixels kept for comparisons,
// its geometry, and the captured rectangle on the desktop.
struct Capture {
    std::vector<std::uint8_t> jpeg;
    platform::RgbaImage image;
    Frame frame;
    ScreenRect rect;
};

inline constexpr std::chrono::milliseconds capture_wait{2500};
// How long the program's own windows stay hidden before a capture: the compositor takes a
// hidden window off the screen within that time.
inline constexpr std::chrono::milliseconds hidden_before_capture{180};
inline constexpr std::uint32_t longest_side_px = 2560;
inline constexpr std::size_t jpeg_limit_bytes = 3'000'000;
inline constexpr int capture_quality = 92;

std::expected<Capture, std::string> capture_target(const Desktop& desktop, const Target& target,
                                                   std::chrono::milliseconds wait = capture_wait);

// Gets the capture thread ready for the primary display without reading the screen: the
// connection, the shared segment with its pages, and a made-up picture of the display's size
// scaled and encoded twice as a capture would be, so that the first question finds the helper
// threads, the encoders and their memory ready. Ready once the future is.
std::future<void> warm_up(const Desktop& desktop);

// On X11 every rectangle is already in physical pixels; the one-time step is kept so that
// the first capture or listing marks the process the same way.
void ensure_dpi_awareness();

// The size an image is sent at: the longer side at most 2560 px, neither side below 1.
std::pair<std::uint32_t, std::uint32_t> scaled_size(std::uint32_t width, std::uint32_t height);

// The refusal for a JPEG over the limit, nothing when it fits.
std::optional<std::string> jpeg_too_large(std::size_t bytes);

// The display a Target names: for id 0 the first reporting itself primary, otherwise the first
// with that id; when nothing matches, the first listed. Nothing only for an empty list.
const platform::Display* choose_display(const std::vector<platform::Display>& displays, std::uint32_t id);

}  // namespace kavri::capture
