#pragma once
// What a question and a course step do before they ask the service: take the gate, begin a new
// interaction, make sure the overlay exists, observe the scope and lay the overlay over it.
#include <asio/awaitable.hpp>
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <string>
#include <string_view>

#include "core/session.hpp"
#include "capture/capture_target.hpp"
#include "interaction/gate.hpp"
#include "learning/observe.hpp"

namespace kavri::learning {

inline constexpr const char* kNoOverlayWindow = "no overlay window";

// A new interaction, whether the overlay window exists and, where the scope allows, the overlay
// cleared and the bar hidden: all in one trip to the UI thread, since every trip there can wait
// behind a frame being drawn.
struct Begun {
    std::uint64_t context_id = 0;
    bool overlay = false;
    std::optional<Hidden> hidden;  // none when the observation clears and hides by itself
};

struct Interaction {
    using Clock = std::chrono::steady_clock;
    interaction::GateGuard guard;
    std::uint64_t context_id = 0;
    capture::Capture capture;
    ScreenRect overlay_rect;
    Clock::time_point observe_start;
    Clock::duration observed{};
};

// The gate taken and the interaction begun, with an overlay window to draw on.
struct Entered {
    interaction::GateGuard guard;
    Begun begun;
};

// The gate already taken, what beginning gave: refused without an overlay window to draw on.
inline std::expected<Entered, std::string> entered_with(interaction::GateGuard guard,
                                                        std::expected<Begun, std::string> context) {
    if (!context) return std::unexpected(context.error());
    if (!context->overlay) return std::unexpected(std::string(kNoOverlayWindow));
    return Entered{std::move(guard), *context};
}

// Takes the gate, then begins with `begin`, right here: for a caller already on the UI thread.
template <typename Begin>
std::expected<Entered, std::string> enter_interaction(interaction::OperationGate& gate, Begin begin) {
    auto entered = gate.try_enter();
    if (!entered) return std::unexpected(entered.error());
    std::expected<Begun, std::string> context = begin();
    return entered_with(std::move(*entered), std::move(context));
}

// `Ports` carries observe and place_overlay. The interaction takes over the entered gate.
template <typename Ports>
asio::awaitable<std::expected<Interaction, std::string>> observe_interaction(const Ports& ports, Target scope,
                                                                              Entered& entered) {
    const std::uint64_t context_id = entered.begun.context_id;
    const auto observe_start = Interaction::Clock::now();
    auto capture = co_await ports.observe(scope, context_id, entered.begun.hidden);
    if (!capture) co_return std::unexpected(capture.error());
    const auto observed = Interaction::Clock::now() - observe_start;
    const ScreenRect overlay_rect{capture->rect.x, capture->rect.y, capture->rect.w, capture->rect.h};
    ports.place_overlay(overlay_rect);
    co_return Interaction{std::move(entered.guard), context_id, std::move(*capture), overlay_rect, observe_start, observed};
}

// `Ports` carries gate, begin_interaction, observe and place_overlay.
template <typename Ports>
asio::awaitable<std::expected<Interaction, std::string>> open_interaction(const Ports& ports, Target scope) {
    auto entered = ports.gate.try_enter();
    if (!entered) co_return std::unexpected(entered.error());
    std::expected<Begun, std::string> context = co_await ports.begin_interaction(scope);
    auto here = entered_with(std::move(*entered), std::move(context));
    if (!here) co_return std::unexpected(here.error());
    co_return co_await observe_interaction(ports, scope, *here);
}

// "{what} timing: capture …s · backend …s · total …s", from the request's start to now.
inline void print_timing(std::FILE* errors, std::string_view what, const Interaction& interaction,
                         Interaction::Clock::time_point request_start) {
    const auto seconds = [](Interaction::Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    const auto now = Interaction::Clock::now();
    fmt::print(errors, "{} timing: capture {:.2f}s \u00b7 backend {:.2f}s \u00b7 total {:.2f}s\n", what,
               seconds(interaction.observed), seconds(now - request_start), seconds(now - interaction.observe_start));
    std::fflush(errors);
}

}  // namespace kavri::learning
