#pragma once
// The screen observation before a question, a course step or an Explore request: a fresh capture
// of the scope with the overlay cleared and the bar hidden, recorded in the session under the
// caller's context id.
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/session.hpp"
#include "capture/capture_target.hpp"

namespace kavri::learning {

using Done = std::expected<void, std::string>;
// When the bar's hide was handed to the display server: the wait before the capture counts from
// then, never from earlier.
using Hidden = std::expected<std::chrono::steady_clock::time_point, std::string>;

// The application window the user works in: its process, and its facts when they could be read.
struct Frontmost {
    std::uint32_t pid = 0;
    std::optional<WindowFacts> facts;
};

struct ObservePorts {
    std::function<asio::awaitable<Done>(std::uint64_t context_id)> observation_clear;  // UI thread
    // The overlay cleared and the bar hidden in one trip to the UI thread, for a scope whose
    // window need not be looked up in between.
    std::function<asio::awaitable<Hidden>(std::uint64_t context_id)> clear_and_hide;
    std::function<std::optional<Frontmost>()> frontmost;
    std::function<asio::awaitable<std::expected<WindowFacts, std::string>>(std::uint32_t window_id)> scope_window;
    std::function<asio::awaitable<Hidden>(std::uint64_t context_id)> hide_bar;  // UI thread
    std::function<asio::awaitable<void>(std::chrono::steady_clock::time_point deadline)> sleep_until;
    std::function<asio::awaitable<std::expected<std::pair<capture::Capture, std::optional<WindowFacts>>, std::string>>(
        std::optional<WindowFacts> scope_window, std::optional<WindowFacts> front, Target scope,
        std::optional<std::uint32_t> front_pid)>
        capture_scope;  // blocking pool
    // UI thread, outcome ignored; the cleared overlay comes back with the bar.
    std::function<asio::awaitable<void>(std::uint64_t context_id)> show_bar;
    SessionState& session;
};

// Whether the overlay's clear and the bar's hide can go to the UI thread together: a window
// scope's window is looked up between them.
bool clears_and_hides_at_once(Target scope, const std::optional<WindowFacts>& preset);

// `hidden` is the outcome of a clear and hide already done by the caller, in its own trip to the
// UI thread; without it the observation clears and hides by itself.
asio::awaitable<std::expected<capture::Capture, std::string>> observe(const ObservePorts& ports, Target scope,
                                                                      std::uint64_t context_id,
                                                                      std::optional<WindowFacts> preset = std::nullopt,
                                                                      std::optional<Hidden> hidden = std::nullopt);

}  // namespace kavri::learning
