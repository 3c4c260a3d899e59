#pragma once
// The recorder's managed state: the recorder slot and the recording state, each behind its own
// lock; the two are never held together.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/guarded.hpp"
#include "recording/recorder.hpp"
#include "recording/records.hpp"

namespace kavri::recording {

inline constexpr const char* kStatePoisoned = "recording state poisoned";
inline constexpr const char* kRecorderPoisoned = "recorder poisoned";

struct RecordingState {
    RecordingPhase phase = RecordingPhase::idle;
    std::string label;
    std::optional<std::uint64_t> started_ms;
    std::optional<std::uint32_t> countdown;
    std::uint64_t take = 0;
    bool cancelled = false;
    bool control_in_shot = false;
    bool audio_dropped = false;
};

class Recording {
public:
    explicit Recording(std::unique_ptr<Recorder> recorder = std::make_unique<RefusingRecorder>())
        : recorder_(std::move(recorder)) {}
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    app::Guarded<RecordingState> state;
    app::Guarded<RecorderSlot> slot;
    Recorder& recorder() { return *recorder_; }

private:
    std::unique_ptr<Recorder> recorder_;
};

}  // namespace kavri::recording
