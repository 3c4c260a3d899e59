#pragma once
// The platform recorder: what it is asked to record, what it hands back, and the slot it keeps.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "capture/targets.hpp"
#include "recording/records.hpp"

namespace kavri::recording {

using capture::Region;

enum class RecorderStatus : std::uint8_t { idle, running, stopped };

// What a running recorder keeps between its start and its stop.
struct RecorderSlot {
    std::optional<std::filesystem::path> output_path;
    std::optional<std::chrono::steady_clock::time_point> started_at;
    RecorderStatus status = RecorderStatus::idle;
};

struct RecorderRequest {
    std::filesystem::path output_path;
    Region region;
    bool audio = false;
    bool clicks = false;
};

// What a recorder that has stopped hands back.
struct RecorderOutput {
    std::filesystem::path path;
    std::uint64_t bytes = 0;
    double seconds = 0;
    bool audio = false;
    bool salvaged = false;
};

// The checks every recorder makes before it starts: already running, no file name, no folder,
// display 0, an empty rectangle.
std::expected<void, RecordingError> check_request(const RecorderSlot& slot, const RecorderRequest& request);

// Both calls run on the blocking pool with the slot's lock held.
class Recorder {
public:
    virtual ~Recorder() = default;
    virtual std::expected<void, RecordingError> start(RecorderSlot& slot, const RecorderRequest& request) = 0;
    virtual std::expected<RecorderOutput, RecordingError> stop(RecorderSlot& slot) = 0;
};

// The recorder of this build: it behaves as the Windows one, which validates every request and
// then refuses it, so nothing ever runs.
class RefusingRecorder final : public Recorder {
public:
    std::expected<void, RecordingError> start(RecorderSlot& slot, const RecorderRequest& request) override;
    std::expected<RecorderOutput, RecordingError> stop(RecorderSlot& slot) override;
};

inline constexpr const char* kSystemName = "windows";

}  // namespace kavri::recording
