#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/guarded.hpp"
#include "wire/answer_parts.hpp"
#include "wire/frame.hpp"
#include "wire/geometry.hpp"
#include "wire/plan.hpp"
#include "wire/screen_rect.hpp"
#include "wire/target.hpp"

namespace kavri {

using wire::Cue;
using wire::Frame;
using wire::Plan;
using wire::Ring;
using wire::Target;

inline constexpr const char* kObservationExpired = "That screen observation has expired. Ask again before acting.";

// The application window an observation targets, under the session's name.
using WindowFacts = wire::TargetWindow;

using wire::ScreenRect;

struct ScreenPoint {
    double x = 0, y = 0;
    friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// [width, height] of the image the model saw; every box of the answer is in its pixels.
using ModelSize = wire::PixelSize;

// What the current answer asks of the user and what may be done for them.
struct Guidance {
    std::optional<Plan> plan;  // none after it was performed
    Cue cue;
    std::string target_label;
};

// The capture and answer state of one interaction; copied whole by `session_snapshot`.
struct Observation {
    std::optional<Frame> frame;
    std::optional<WindowFacts> window;
    std::optional<ScreenRect> highlight_rect;  // set and cleared together with `highlight`
    std::optional<Guidance> guidance;
    std::vector<Ring> also;
    std::optional<Ring> highlight;
    std::optional<Target> scope;
    ScreenPoint overlay_origin;
    std::shared_ptr<const std::vector<std::uint8_t>> image;  // shared, never copied, by snapshots
    std::optional<ModelSize> model_size;
};

struct ExploreRequest {
    std::string request_id;
    Target scope;
    std::uint64_t context_id = 0;
};

// The bar's current interaction. `generation` is handed to the pages as `context_id`.
struct Session {
    Observation observation;
    std::optional<ExploreRequest> explore_request;
    std::uint64_t generation = 0;
    bool bar_open = false;

    // A context id is current only while the bar is open and it names this generation.
    bool is_current(std::uint64_t context_id) const { return bar_open && context_id == generation; }

    // Next generation, empty observation, no armed Explore; answers the new generation.
    std::uint64_t reset_interaction() {
        ++generation;
        observation = {};
        explore_request.reset();
        return generation;
    }
};

// The one instance the shell keeps behind its poisonable lock.
using SessionState = app::Guarded<Session>;

// The accessors: each refuses a poisoned lock ("state poisoned") and a context id that is not
// current (kObservationExpired), and changes nothing when it refuses.
std::expected<Observation, std::string> session_snapshot(SessionState& state, std::uint64_t context_id);

std::expected<void, std::string> session_set_highlight(SessionState& state, std::uint64_t context_id,
                                                       const Ring& highlight, ScreenPoint overlay_origin,
                                                       ScreenRect highlight_rect);

// Stores the guidance and answers the effective cue: a blank instruction becomes the first 240
// characters of `answer_text`, a blank expected result becomes `fallback_expected`. An action
// that does not read as a Plan (array by position, object by keys) leaves no plan, silently.
std::expected<Cue, std::string> session_set_plan(SessionState& state, std::uint64_t context_id,
                                                 std::optional<Cue> cue, std::string_view answer_text,
                                                 std::string_view fallback_expected,
                                                 const std::optional<nlohmann::json>& action);

// Removes the pending plan (cue and label stay) and the highlight.
std::expected<void, std::string> session_clear_plan(SessionState& state, std::uint64_t context_id);

// The text rules of `session_set_plan`, on their own.
bool is_blank(std::string_view text);
std::string first_characters(std::string_view text, std::size_t count);

}  // namespace kavri
