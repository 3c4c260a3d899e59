#pragma once
// The coach card on the overlay and the pointer loop that follows the mouse for it. At most one
// loop stays alive: every card moves a process-wide counter, and older loops stop when they see
// it moved.
#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/session.hpp"
#include "platform/pointer.hpp"

namespace kavri::learning {

using CoachOutcome = std::expected<void, std::string>;

// The counter of coach cards put up in this process.
std::atomic<std::uint64_t>& coach_generation();

// What one pointer loop reaches. Every call may fail; a failure never stops the loop by itself
// except where the loop's rules say so.
struct PointerPorts {
    std::function<bool(std::uint64_t context_id)> current;  // the context is still the bar's
    std::function<bool()> overlay_exists;
    std::function<std::optional<platform::PointerState>()> read_pointer;  // none: the reading failed
    std::function<std::optional<ScreenRect>()> bar_bounds;                // none: hidden or unreadable
    std::function<void(std::string_view event, std::string json)> send_overlay;  // failures ignored
};

// The loop's state and one tick of it, apart from its timer.
class PointerLoop {
public:
    PointerLoop(PointerPorts ports, std::uint64_t generation, std::uint64_t context_id, ScreenPoint origin);
    // One 50 ms tick: false when the loop ends.
    bool tick();

private:
    PointerPorts ports_;
    std::uint64_t generation_;
    std::uint64_t context_id_;
    ScreenPoint origin_;
    double last_x_;
    double last_y_;
    bool held_ = false;
};

struct LoopTiming {
    std::chrono::milliseconds tick{50};
    std::chrono::milliseconds limit{std::chrono::seconds(900)};
};

// Runs the loop on its executor until it ends or `timing.limit` has passed.
asio::awaitable<void> track_pointer(PointerLoop loop, LoopTiming timing = {});

// What show_coach reaches, on the UI thread.
struct CoachPorts {
    std::function<std::expected<Observation, std::string>(std::uint64_t context_id)> snapshot;
    std::function<bool()> overlay_exists;
    std::function<CoachOutcome()> show_overlay;
    std::function<CoachOutcome(std::string_view event, std::string json)> send_overlay;
    // Starts the card's loop as a detached task.
    std::function<void(std::uint64_t generation, std::uint64_t context_id, ScreenPoint origin)> start_loop;
};

// Puts the current answer's card up and starts its loop; without a highlight or a cue, or without
// the overlay, it succeeds with no card.
CoachOutcome show_coach(const CoachPorts& ports, std::uint64_t context_id);

}  // namespace kavri::learning
