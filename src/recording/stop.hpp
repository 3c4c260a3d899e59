#pragma once
// The four ways a take ends: the stop command, the cancel command, the stop shortcut and the
// time limit. All go through stop_recording.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <string>

#include "recording/host.hpp"

namespace kavri::recording {

asio::awaitable<std::expected<RecordingFinished, std::string>> recording_stop(Host& host);
// While starting only marks the take; the start then ends it.
asio::awaitable<std::expected<void, std::string>> recording_cancel(Host& host);
asio::awaitable<void> shortcut_stop_task(Host& host);
asio::awaitable<void> limit_timer_task(Host& host, std::uint64_t take);

}  // namespace kavri::recording
