/*
 * Holds the phase changes of a take and reports each end of it to the pages. The phase under the
 * state lock decides who may act: begin_take needs idle, and stop_recording needs recording and
 * claims the stop by setting stopping. finish_stop then works without that lock, runs the
 * recorder's stop as a blocking job and returns the phase to idle. Both endings, abort_take and
 * finish_stop, reset the state first, then restore the windows, then send the state event and last
 * the finished event.
 */
#include "recording/take.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <filesystem>
#include <system_error>

#include "core/runtime.hpp"
#include "core/shortcut_handler.hpp"
#include "recording/control.hpp"

namespace kavri::recording {
namespace {

// The take number, label and audio flags stay as they were, so an idle snapshot still shows those
// of the last take; begin_take overwrites them.
void reset_to_idle(Recording& recording) {
    // A poisoned state is left as it is; the events then carry the empty snapshot.
    if (auto state = recording.state.lock()) {
        (*state)->phase = RecordingPhase::idle;
        (*state)->started_ms.reset();
        (*state)->countdown.reset();
        (*state)->cancelled = false;
    }
}

void emit_finished(Host& host, const RecordingFinished& finished) {
    host.events.send_all(kFinishedEvent, wire::to_text(finished));
}

// Holds the slot's lock for the whole of the recorder's stop, so other users of the slot wait
// until it returns. finish_stop therefore calls it from a blocking job.
std::expected<RecorderOutput, std::string> recorder_stop(Recording& recording) {
    auto slot = recording.slot.lock();
    if (!slot) return std::unexpected(std::string(kRecorderPoisoned));
    auto output = recording.recorder().stop(**slot);
    if (!output) return std::unexpected(recording_error_text(output.error()));
    return std::move(*output);
}

// Gives one of three records: a failed stop carries just the error, even when the reason is
// cancelled; a cancelled take loses its file and carries neither recording nor error; any other
// reason carries the Take.
RecordingFinished finish_record(std::expected<RecorderOutput, std::string> outcome, StopReason reason,
                                std::string label) {
    RecordingFinished finished{.reason = reason, .recording = std::nullopt, .error = std::nullopt};
    if (!outcome) {
        finished.error = std::move(outcome.error());
    } else if (reason == StopReason::cancelled) {
        // With an error code the removal reports failure here instead of throwing, and a file that
        // cannot be removed does not turn the cancel into an error.
        std::error_code ignored;
        std::filesystem::remove(outcome->path, ignored);
    } else {
        // The writer replaces bytes that are not UTF-8, so any path can be shown.
        finished.recording = Take{.path = outcome->path.string(),
                                  .bytes = outcome->bytes,
                                  .seconds = outcome->seconds,
                                  .audio = outcome->audio,
                                  .salvaged = outcome->salvaged,
                                  .label = std::move(label)};
    }
    return finished;
}

}  // namespace

// The fields are copied while the guard is alive, so they all belong to the same moment.
RecordingSnapshot recording_snapshot(Recording& recording) {
    auto state = recording.state.lock();
    if (!state) return {};
    const RecordingState& s = **state;
    return {.phase = s.phase,
            .label = s.label,
            .started_ms = s.started_ms,
            .countdown = s.countdown,
            .limit_s = kLimitSeconds,
            .control_in_shot = s.control_in_shot,
            .audio_dropped = s.audio_dropped,
            .stop_keys = std::string(kStopKeysLabel)};
}

// Takes the state's lock through recording_snapshot, so call it after your own lock on the state
// has ended.
void emit_recording_state(Host& host) {
    host.events.send_all(kStateEvent, wire::to_text(recording_snapshot(host.recording)));
}

std::expected<std::uint64_t, std::string> begin_take(RecordingState& state, std::string label) {
    // Tested before the general check below, which would also catch stopping but with a text that
    // tells the user to stop a recording already ending.
    if (state.phase == RecordingPhase::stopping) {
        return std::unexpected(std::string("The last recording is still being saved. Try again in a moment."));
    }
    if (state.phase != RecordingPhase::idle) {
        return std::unexpected(std::string("Kavri is already recording. Stop that recording first."));
    }
    // Each accepted take gets a new number, which lets stop_recording tell a late request for an
    // earlier take from one for this take.
    state.take += 1;
    state.phase = RecordingPhase::starting;
    state.label = std::move(label);
    state.started_ms.reset();
    state.countdown = 3;
    state.cancelled = false;
    state.control_in_shot = false;
    state.audio_dropped = false;
    return state.take;
}

// With no error given, the returned text is the cancel sentence while the finished record keeps
// its error empty, so pages can tell a cancel from a failure.
std::string abort_take(Host& host, StopReason reason, std::optional<std::string> error) {
    reset_to_idle(host.recording);
    restore_after_recording(host);
    emit_recording_state(host);
    // Copies the text out, because error is moved into the record on the next line.
    std::string text = error.value_or("Cancelled before recording started.");
    emit_finished(host, RecordingFinished{.reason = reason, .recording = std::nullopt, .error = std::move(error)});
    return text;
}

// The phase test and the change to stopping happen under one lock, so of two stops arriving
// together one proceeds and the other gets the "Already stopping" refusal.
asio::awaitable<std::expected<RecordingFinished, std::string>> stop_recording(Host& host,
                                                                                std::optional<std::uint64_t> take,
                                                                                StopReason reason) {
    std::string label;
    {
        auto state = host.recording.state.lock();
        if (!state) co_return std::unexpected(std::string(kStatePoisoned));
        RecordingState& s = **state;
        if (s.phase == RecordingPhase::stopping) {
            co_return std::unexpected(std::string("Already stopping. The recording is being saved."));
        }
        // An empty take matches whichever take is recording; a given one must equal the current
        // number.
        if (s.phase != RecordingPhase::recording || (take && *take != s.take)) {
            co_return std::unexpected(std::string("Kavri is not recording."));
        }
        s.phase = RecordingPhase::stopping;
        // Copied under the lock, since finish_stop works after it is released.
        label = s.label;
    }
    co_return co_await finish_stop(host, std::move(label), reason);
}

asio::awaitable<RecordingFinished> finish_stop(Host& host, std::string label, StopReason reason) {
    // Sent before the slow part, so the pages can show the stopping phase while the file is being
    // saved.
    emit_recording_state(host);
    (void)host.shortcuts.unregister(app::kStopRecordingShortcut);
    Recording& recording = host.recording;
    // An exception becomes an ordinary error here. If it escaped, the reset below would be
    // skipped, the phase would stay stopping and begin_take would refuse every later take. The job
    // refers to the host's recording, so the host must outlive it.
    auto job = [&recording]() -> std::expected<RecorderOutput, std::string> {
        try {
            return recorder_stop(recording);
        } catch (const std::exception& e) {
            return std::unexpected(std::string(e.what()));
        }
    };
    auto outcome = co_await host.runtime.run_blocking(std::move(job));
    // Must come before the state event below, whose snapshot has to read idle.
    reset_to_idle(host.recording);
    RecordingFinished finished = finish_record(std::move(outcome), reason, std::move(label));
    restore_after_recording(host);
    emit_recording_state(host);
    emit_finished(host, finished);
    co_return finished;
}

// An installed host.sleep replaces the timer entirely, so waits such as the time limit need not
// take real time.
asio::awaitable<void> wait_for(Host& host, std::chrono::milliseconds duration) {
    if (host.sleep) {
        co_await host.sleep(duration);
        co_return;
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    // With use_awaitable a failed or cancelled wait throws, so code after wait_for runs just when
    // the wait ended normally.
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace kavri::recording
