/*
 * Takes a source id all the way to a live recording in one coroutine, recording_start. The
 * recorder is started on the blocking pool before the countdown, not after it. The state lock is
 * taken for short steps and not held across a wait, so a cancel can arrive in between; count and
 * enter_recording look for it. Failures before the take opens just return, those up to the
 * recorder's start go through abort_take, and later ones through cancel_start.
 */
#include "recording/start.hpp"

#include <fmt/format.h>

#include "core/runtime.hpp"
#include "core/shortcut_handler.hpp"
#include "recording/folder.hpp"
#include "recording/stop.hpp"
#include "recording/take.hpp"

namespace kavri::recording {
namespace {

constexpr std::string_view kCancelled = "Cancelled before recording started.";

// A window named Editor with the detail notes.txt becomes "Editor, notes.txt"; other kinds drop
// the detail.
std::string label_of(const capture::SourceInfo& source) {
    if (source.kind == "window" && !source.detail.empty()) return fmt::format("{}, {}", source.name, source.detail);
    return source.name;
}

// Runs inside the blocking job and holds the slot lock for the whole of the recorder's start, so
// anything else that locks the slot waits that long.
std::expected<void, std::string> recorder_start(Recording& recording, const RecorderRequest& request) {
    auto slot = recording.slot.lock();
    if (!slot) return std::unexpected(std::string(kRecorderPoisoned));
    auto started = recording.recorder().start(**slot, request);
    if (!started) return std::unexpected(recording_error_text(started.error()));
    return {};
}

enum class Tick { go_on, cancelled, poisoned };

// Publishes the number and reads the cancel flag under one hold of the lock.
Tick count(Recording& recording, std::uint32_t n) {
    auto state = recording.state.lock();
    if (!state) return Tick::poisoned;
    (*state)->countdown = n;
    return (*state)->cancelled ? Tick::cancelled : Tick::go_on;
}

// Still this take, still starting, no cancel: the take records from now on.
bool enter_recording(Host& host, std::uint64_t take) {
    auto state = host.recording.state.lock();
    if (!state) return false;
    RecordingState& s = **state;
    // The waits leave the state unlocked, so the take number and the phase are checked again here
    // along with the flag.
    if (s.take != take || s.phase != RecordingPhase::starting || s.cancelled) return false;
    s.phase = RecordingPhase::recording;
    // Counted from the end of the countdown; the recorder itself was started before it.
    s.started_ms = unix_millis(host.now());
    s.countdown.reset();
    return true;
}

// The take ends as cancelled. The phase goes straight to stopping under one hold of the lock, so
// that no other stop can take this take over with another reason.
asio::awaitable<void> cancel_start(Host& host) {
    std::string label;
    if (auto state = host.recording.state.lock()) {
        (*state)->phase = RecordingPhase::stopping;
        label = (*state)->label;
    }
    (void)co_await finish_stop(host, std::move(label), StopReason::cancelled);
}

bool still_recording(Host& host, std::uint64_t take) {
    auto state = host.recording.state.lock();
    return state && (*state)->phase == RecordingPhase::recording && (*state)->take == take;
}

void arm_stop_shortcut(Host& host, std::uint64_t take) {
    // Without the shortcut the take still goes on; the failure is only logged.
    if (auto registered = host.shortcuts.register_shortcut(app::kStopRecordingShortcut); !registered) {
        fmt::print(host.errors, "recording: could not register the stop shortcut: {}\n", registered.error());
        std::fflush(host.errors);
        return;
    }
    // A stop that came between entering recording and this registration has already tried to
    // unregister; the shortcut must not outlive its take.
    if (!still_recording(host, take)) (void)host.shortcuts.unregister(app::kStopRecordingShortcut);
}

}  // namespace

std::uint64_t unix_seconds(std::chrono::system_clock::time_point now) {
    const auto since = now.time_since_epoch();
    // A negative count would wrap to a huge number in the unsigned cast.
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::uint64_t unix_millis(std::chrono::system_clock::time_point now) {
    const auto since = now.time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

ScreenRect region_rect(const Region& region, const std::vector<ScreenRect>& displays) {
    switch (region.kind) {
        case Region::Kind::main_display: return displays.empty() ? ScreenRect{} : displays.front();
        case Region::Kind::display: {
            // Displays are numbered from 1, so display 2 is displays[1]. Here 0 is read as the
            // first one, although check_request refuses it.
            const std::size_t index = region.display == 0 ? 0 : region.display - 1;
            return index < displays.size() ? displays[index] : ScreenRect{};
        }
        case Region::Kind::rect:
            return {static_cast<double>(region.x), static_cast<double>(region.y), static_cast<double>(region.w),
                    static_cast<double>(region.h)};
    }
    return {};
}

asio::awaitable<std::expected<RecordingSnapshot, std::string>> recording_start(Host& host, std::string source_id,
                                                                                 bool audio, bool clicks) {
    auto source = capture::resolve_source(host.desktop, source_id);
    if (!source) co_return std::unexpected(source.error());
    const auto displays = capture::display_rects(host.desktop);
    auto region = capture::source_region(*source, displays);
    if (!region) co_return std::unexpected(region.error());

    std::uint64_t take = 0;
    {
        // The block releases the lock before the state is locked again below. The number from
        // begin_take identifies this take in the later checks.
        auto state = host.recording.state.lock();
        if (!state) co_return std::unexpected(std::string(kStatePoisoned));
        auto begun = begin_take(**state, label_of(*source));
        if (!begun) co_return std::unexpected(begun.error());
        take = *begun;
    }

    // An unset callback counts as granted. When audio is wanted but not granted, the take goes on
    // without it and audio_dropped records that.
    const bool microphone = host.microphone_granted ? host.microphone_granted() : true;
    const ControlPlacement placement =
        place_control(displays, region_rect(*region, displays), kControlWidth, kControlHeight);
    if (auto state = host.recording.state.lock()) {
        (*state)->audio_dropped = audio && !microphone;
        (*state)->control_in_shot = placement.in_shot;
    }
    if (host.windows.exists(kMainLabel)) (void)hide_main_window(host);
    show_control(host, placement);
    emit_recording_state(host);

    const std::uint64_t seconds = unix_seconds(host.now());
    auto folder = recordings_dir(host);
    // The take is open and the windows have changed by now, so the error can no longer simply be
    // returned.
    if (!folder) co_return std::unexpected(abort_take(host, StopReason::stopped, folder.error()));
    RecorderRequest request{.output_path = *folder / fmt::format("recording-{}.mov", seconds),
                            .region = *region,
                            .audio = audio && microphone,
                            .clicks = clicks};
    Recording& recording = host.recording;
    // A named job: g++ 12 destroys a lambda temporary inside co_await twice.
    auto job = [&recording, request = std::move(request)]() -> std::expected<void, std::string> {
        // An exception becomes error text inside the job, so it takes the same abort path as a
        // refused start.
        try {
            return recorder_start(recording, request);
        } catch (const std::exception& e) {
            return std::unexpected(std::string(e.what()));
        }
    };
    auto started = co_await host.runtime.run_blocking(std::move(job));
    if (!started) co_return std::unexpected(abort_take(host, StopReason::stopped, started.error()));

    // Shows 3, 2, 1 with a second after each. A cancel is noticed at the next number; one made
    // during the last second is caught by enter_recording.
    for (std::uint32_t n = 3; n >= 1; --n) {
        const Tick tick = count(host.recording, n);
        if (tick == Tick::poisoned) {
            // The recorder runs already: it is stopped and the windows restored before failing.
            co_await cancel_start(host);
            co_return std::unexpected(std::string(kStatePoisoned));
        }
        if (tick == Tick::cancelled) break;
        emit_recording_state(host);
        co_await wait_for(host, std::chrono::seconds(1));
    }

    if (!enter_recording(host, take)) {
        co_await cancel_start(host);
        co_return std::unexpected(std::string(kCancelled));
    }
    // The phase must already be recording here: armed any earlier, the shortcut would fail the
    // still_recording check and be unregistered at once.
    arm_stop_shortcut(host, take);
    host.runtime.spawn(limit_timer_task(host, take));
    emit_recording_state(host);
    co_return recording_snapshot(host.recording);
}

}  // namespace kavri::recording
