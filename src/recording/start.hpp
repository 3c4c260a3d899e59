#pragma once
// Starting a take: the source to the region, the take opened, the windows changed, the recorder
// started, the countdown, then recording with the stop shortcut and the time limit armed.
#include <asio/awaitable.hpp>
#include <expected>
#include <string>
#include <vector>

#include "recording/control.hpp"
#include "recording/host.hpp"

namespace kavri::recording {

asio::awaitable<std::expected<RecordingSnapshot, std::string>> recording_start(Host& host, std::string source,
                                                                                 bool audio, bool clicks);

// The desktop rectangle of a region; a display not in the list gives all zeros.
ScreenRect region_rect(const Region& region, const std::vector<ScreenRect>& displays);

// Whole seconds and milliseconds since the Unix epoch; 0 before it.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point now);
std::uint64_t unix_millis(std::chrono::system_clock::time_point now);

}  // namespace kavri::recording
