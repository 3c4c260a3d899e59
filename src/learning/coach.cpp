/*
 * Puts the card on the overlay and feeds it pointer positions until the loop has a reason to end.
 * show_coach sends the card, then takes a new generation and passes it to start_loop;
 * track_pointer calls PointerLoop::tick after each timer wait. A loop ends on a newer generation,
 * a context no longer current, a missing overlay, a new press outside the bar or the time limit.
 */
#include "learning/coach.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <cmath>
#include <limits>

#include "wire/codec.hpp"
#include "wire/overlay.hpp"

namespace kavri::learning {
namespace {

bool any_button(const platform::PointerState& state) { return state.left || state.right || state.middle; }

// Edges count as inside: with x 10 and w 100, both 10 and 110 pass.
bool inside(const ScreenRect& r, double x, double y) {
    return r.x <= x && x <= r.x + r.w && r.y <= y && y <= r.y + r.h;
}

}  // namespace

std::atomic<std::uint64_t>& coach_generation() {
    static std::atomic<std::uint64_t> counter{0};
    return counter;
}

PointerLoop::PointerLoop(PointerPorts ports, std::uint64_t generation, std::uint64_t context_id, ScreenPoint origin)
    : ports_(std::move(ports)),
      generation_(generation),
      context_id_(context_id),
      origin_(origin),
      last_x_(std::numeric_limits<double>::quiet_NaN()),
      last_y_(std::numeric_limits<double>::quiet_NaN()) {
    // A button already down when the card appears is no new press.
    if (auto now = ports_.read_pointer()) held_ = any_button(*now);
}

bool PointerLoop::tick() {
    // Tested before anything is sent, so a loop that sees a newer generation here sends no further
    // position or retire event.
    if (coach_generation().load() != generation_) return false;
    if (!ports_.current(context_id_)) return false;
    if (!ports_.overlay_exists()) return false;
    const auto reading = ports_.read_pointer();
    // A failed reading skips the tick and leaves held_ alone, so a press is judged at the next
    // good reading.
    if (!reading) return true;
    const auto x = static_cast<double>(reading->x);
    const auto y = static_cast<double>(reading->y);
    if (x != last_x_ || y != last_y_) {  // NaN at start: the first reading always counts
        last_x_ = x;
        last_y_ = y;
        // Positions are relative to the overlay: with its origin at (1920, 0), a pointer at (2000,
        // 40) is sent as (80, 40).
        ports_.send_overlay("pointer", wire::to_text(wire::Point{x - origin_.x, y - origin_.y}));
    }
    const bool down = any_button(*reading);
    // Only the change from no button to some button counts. A press that starts on the bar sets
    // held_, so dragging off the bar afterwards retires nothing. Without bar bounds, any new press
    // retires the card.
    if (down && !held_) {
        const auto bar = ports_.bar_bounds();
        if (!bar || !inside(*bar, x, y)) {
            ports_.send_overlay("coach-retire", "null");
            return false;
        }
    }
    held_ = down;
    return true;
}

asio::awaitable<void> track_pointer(PointerLoop loop, LoopTiming timing) {
    const auto started = std::chrono::steady_clock::now();
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (std::chrono::steady_clock::now() - started < timing.limit) {
        timer.expires_after(timing.tick);
        co_await timer.async_wait(asio::use_awaitable);
        if (!loop.tick()) co_return;
    }
}

CoachOutcome show_coach(const CoachPorts& ports, std::uint64_t context_id) {
    auto snapshot = ports.snapshot(context_id);
    if (!snapshot) return std::unexpected(snapshot.error());
    if (!snapshot->highlight || !snapshot->guidance || !ports.overlay_exists()) return {};
    if (auto shown = ports.show_overlay(); !shown) return shown;
    const Cue& cue = snapshot->guidance->cue;
    const wire::Coach card{*snapshot->highlight, cue.instruction, cue.why, cue.expected, snapshot->also};
    if (auto sent = ports.send_overlay("coach", wire::to_text(card)); !sent) return sent;
    // fetch_add returns the old value, so a counter at 6 becomes 7 and this card gets 7. It moves
    // only after the card was sent: a failed show or send leaves the previous loop running.
    const std::uint64_t generation = coach_generation().fetch_add(1) + 1;
    ports.start_loop(generation, context_id, snapshot->overlay_origin);
    return {};
}

}  // namespace kavri::learning
