/*
 * Turns each way of ending a take into a call to stop_recording with its own reason. The stop and
 * cancel commands hand a refusal back to their caller, the shortcut task prints it to host.errors,
 * and the time limit drops it.
 */
#include "recording/stop.hpp"

#include <fmt/format.h>

#include "recording/take.hpp"

namespace kavri::recording {

asio::awaitable<std::expected<RecordingFinished, std::string>> recording_stop(Host& host) {
    co_return co_await stop_recording(host, std::nullopt, StopReason::stopped);
}

asio::awaitable<std::expected<void, std::string>> recording_cancel(Host& host) {
    {
        // The lock covers just this block, because stop_recording locks the same state itself.
        auto state = host.recording.state.lock();
        if (!state) co_return std::unexpected(std::string(kStatePoisoned));
        if ((*state)->phase == RecordingPhase::starting) {
            (*state)->cancelled = true;
            co_return std::expected<void, std::string>{};
        }
    }
    auto stopped = co_await stop_recording(host, std::nullopt, StopReason::cancelled);
    if (!stopped) co_return std::unexpected(stopped.error());
    co_return std::expected<void, std::string>{};
}

asio::awaitable<void> shortcut_stop_task(Host& host) {
    auto stopped = co_await stop_recording(host, std::nullopt, StopReason::shortcut);
    if (!stopped) {
        fmt::print(host.errors, "recording: shortcut stop: {}\n", stopped.error());
        std::fflush(host.errors);
    }
}

// The take number keeps an old timer harmless: if take 4 ended early and take 5 is recording,
// stop_recording sees 4 != 5 and refuses.
asio::awaitable<void> limit_timer_task(Host& host, std::uint64_t take) {
    co_await wait_for(host, std::chrono::seconds(kLimitSeconds));
    (void)co_await stop_recording(host, take, StopReason::limit);
}

}  // namespace kavri::recording
