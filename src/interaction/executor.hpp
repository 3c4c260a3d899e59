#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "capture/capture_target.hpp"
#include "capture/desktop.hpp"
#include "capture/geometry.hpp"
#include "capture/records.hpp"
#include "platform/capture.hpp"
#include "platform/input.hpp"
#include "platform/pointer.hpp"

namespace kavri::interaction {

// The result of one performed action.
struct ActOutcome {
    std::string message;
    double changed_fraction = 0;
    bool changed = false;
};

// The accessors of the bar's observation that the executor needs: confirm that a context id
// is still current, and mark its pending plan consumed. Each fails with the accessor's sentence.
struct ObservationAccess {
    std::function<std::expected<void, std::string>(std::uint64_t context_id)> check_current;
    std::function<std::expected<void, std::string>(std::uint64_t context_id)> clear_plan;
};

// What performing an action runs on.
struct ActionDesk {
    capture::Desktop desktop;
    std::shared_ptr<platform::Input> input;
    ObservationAccess observation;
    // Pauses; a plain sleep of the calling thread unless replaced (tests record them).
    std::function<void(std::chrono::milliseconds)> sleep;
    std::chrono::milliseconds capture_wait = capture::capture_wait;
    // Before each of the two pictures: waits, bounded, until none of the program's own drawing
    // is on the screen over the desktop rectangle; false when some may still be. None: nothing
    // is drawn over the screen.
    std::function<bool(std::optional<capture::ScreenRect>)> overlay_off;
};

struct ActionInputs {
    capture::Plan plan;
    capture::Target scope;
    capture::Frame frame;
    wire::PixelSize model_size;  // the image the model saw
    std::uint64_t context_id = 0;
};

// The most characters one typed step sends. A step fills a field; 16,384 characters are some
// eight pages of text and take the input system about a second. A longer text from the service
// (a megabyte held the keyboard for an hour and a half) is refused before anything is sent.
inline constexpr std::size_t most_typed_chars = 16384;

// Refuses, with the user's sentence, a plan whose input is beyond what a step sends.
std::expected<void, std::string> typable(const capture::Plan& plan);

// A crop around a desktop rectangle (widened by 6 px on every side) from a capture's image;
// nothing when the rectangle does not map to at least 2 × 2 image pixels.
std::optional<platform::RgbaImage> crop_target_region(const platform::RgbaImage& image,
                                                      const capture::ScreenRect& rect, const capture::Frame& frame);

// The share of compared pixels (every second one of the run) whose RGB changed by 19 or more.
double changed_fraction(const platform::RgbaImage& before, const platform::RgbaImage& after);

std::expected<ActOutcome, std::string> perform_action(const ActionDesk& desk, const ActionInputs& inputs,
                                                      bool& input_sent);
std::expected<ActOutcome, std::string> run_action(const ActionDesk& desk, ActionInputs inputs);

std::expected<capture::Point, std::string> pointer_location(platform::Pointer& pointer);

}  // namespace kavri::interaction
