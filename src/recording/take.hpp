#pragma once
// The phases of a take and the operations that move it: begin, abort, stop; the snapshot the
// pages see and the two events.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "recording/host.hpp"

namespace kavri::recording {

inline constexpr std::string_view kStateEvent = "recording-state";
inline constexpr std::string_view kFinishedEvent = "recording-finished";

// A copy of the state as the pages see it; a poisoned state gives the empty snapshot.
RecordingSnapshot recording_snapshot(Recording& recording);
void emit_recording_state(Host& host);

// The caller holds the state's lock. The new take's number, or the refusal.
std::expected<std::uint64_t, std::string> begin_take(RecordingState& state, std::string label);

// Ends a take that never reached recording; returns the text the caller reports.
std::string abort_take(Host& host, StopReason reason, std::optional<std::string> error);

// Ends the take that is recording (only take `take` when given). The finished record, or the
// refusal (nothing sent, no window touched).
asio::awaitable<std::expected<RecordingFinished, std::string>> stop_recording(Host& host,
                                                                                std::optional<std::uint64_t> take,
                                                                                StopReason reason);

// The stop from the moment the phase is stopping: unregister the shortcut, stop the recorder,
// back to idle, restore the windows, both events.
asio::awaitable<RecordingFinished> finish_stop(Host& host, std::string label, StopReason reason);

// Waits through the host's sleep, or a timer of the run time when none is installed.
asio::awaitable<void> wait_for(Host& host, std::chrono::milliseconds duration);

}  // namespace kavri::recording
