#pragma once
// The recorder's records as the pages see them, and the recorder's failures with their sentences.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "wire/codec.hpp"

namespace kavri::recording {

enum class RecordingPhase : std::uint8_t { idle, starting, recording, stopping };
constexpr std::array<std::string_view, 4> wire_strings(RecordingPhase) {
    return {"idle", "starting", "recording", "stopping"};
}

enum class StopReason : std::uint8_t { stopped, shortcut, limit, cancelled };
constexpr std::array<std::string_view, 4> wire_strings(StopReason) {
    return {"stopped", "shortcut", "limit", "cancelled"};
}

inline constexpr std::uint64_t kLimitSeconds = 1200;
// The label the control window shows for the stop shortcut, the same on every system.
inline constexpr std::string_view kStopKeysLabel = "\xE2\x8C\x98\xE2\x87\xA7" "Esc";

// A finished recording. The `recording` member of a finished recording is a
// std::optional<Take>, written as null when there is no take.
struct Take {
    std::string path;
    std::uint64_t bytes = 0;
    double seconds = 0;  // null when not finite
    bool audio = false;
    bool salvaged = false;
    std::string label;
    static constexpr auto fields() {
        using namespace wire::rules;
        return std::tuple{required("path", &Take::path),   required("bytes", &Take::bytes),
                          required("seconds", &Take::seconds), required("audio", &Take::audio),
                          required("salvaged", &Take::salvaged), required("label", &Take::label)};
    }
};

struct RecordingSnapshot {
    RecordingPhase phase = RecordingPhase::idle;
    std::string label;
    std::optional<std::uint64_t> started_ms;
    std::optional<std::uint32_t> countdown;
    std::uint64_t limit_s = 0;
    bool control_in_shot = false;
    bool audio_dropped = false;
    std::string stop_keys;
    static constexpr auto fields() {
        using namespace wire::rules;
        return std::tuple{required("phase", &RecordingSnapshot::phase),
                          required("label", &RecordingSnapshot::label),
                          optional("started_ms", &RecordingSnapshot::started_ms),
                          optional("countdown", &RecordingSnapshot::countdown),
                          required("limit_s", &RecordingSnapshot::limit_s),
                          required("control_in_shot", &RecordingSnapshot::control_in_shot),
                          required("audio_dropped", &RecordingSnapshot::audio_dropped),
                          required("stop_keys", &RecordingSnapshot::stop_keys)};
    }
};

struct RecordingFinished {
    StopReason reason = StopReason::stopped;
    std::optional<Take> recording;
    std::optional<std::string> error;
    static constexpr auto fields() {
        using namespace wire::rules;
        return std::tuple{required("reason", &RecordingFinished::reason),
                          optional("recording", &RecordingFinished::recording),
                          optional("error", &RecordingFinished::error)};
    }
};

// The platform recorder's failures, in a fixed order; each has one sentence.
struct RecordingError {
    enum class Kind : std::uint8_t {
        AlreadyRecording,
        NotRecording,
        ScreenPermissionDenied,
        RecorderMissing,
        NoFolder,
        InvalidRequest,
        UnsupportedOs,
        StartFailed,
        RecorderFailed,
        StopTimedOut,
        FileMissing,
        FileTooSmall,
        VideoTooShort,
    };
    Kind kind = Kind::NotRecording;
    std::string text;  // recorder name, folder, detail, system name or file path, as the kind needs
    std::optional<std::int32_t> exit_code;  // RecorderFailed
    std::uint64_t count = 0;                // StopTimedOut seconds, FileTooSmall bytes
    double recorded_s = 0, video_s = 0;     // VideoTooShort

    static RecordingError of(Kind kind, std::string text = {}) {
        RecordingError e;
        e.kind = kind;
        e.text = std::move(text);
        return e;
    }
};

std::string recording_error_text(const RecordingError& error);

}  // namespace kavri::recording
