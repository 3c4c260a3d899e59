/*
 * Validates a request to record and implements a recorder that refuses whatever passes. Its start
 * runs check_request and leaves the slot untouched, so it never marks the slot running. Its stop
 * still clears a slot that is marked running, and returns an error either way.
 */
#include "recording/recorder.hpp"

#include <system_error>

namespace kavri::recording {

std::expected<void, RecordingError> check_request(const RecorderSlot& slot, const RecorderRequest& request) {
    using K = RecordingError::Kind;
    // Only running blocks a new start; idle and stopped slots both pass.
    if (slot.status == RecorderStatus::running) return std::unexpected(RecordingError::of(K::AlreadyRecording));
    if (!request.output_path.has_filename()) {
        return std::unexpected(RecordingError::of(K::InvalidRequest, "the output path has no file name"));
    }
    const auto folder = request.output_path.parent_path();
    std::error_code ignored;
    // A bare name such as take.mov has an empty parent and skips this check. A folder that cannot
    // be examined counts as missing, because the error_code overload then returns false.
    if (!folder.empty() && !std::filesystem::is_directory(folder, ignored)) {
        return std::unexpected(RecordingError::of(K::NoFolder, folder.string()));
    }
    if (request.region.kind == Region::Kind::display && request.region.display == 0) {
        return std::unexpected(RecordingError::of(
            K::InvalidRequest, "display numbering starts at 1; use Region::MainDisplay for the main display"));
    }
    if (request.region.kind == Region::Kind::rect && (request.region.w == 0 || request.region.h == 0)) {
        return std::unexpected(RecordingError::of(K::InvalidRequest, "a rectangle with no width or height records nothing"));
    }
    return {};
}

std::expected<void, RecordingError> RefusingRecorder::start(RecorderSlot& slot, const RecorderRequest& request) {
    if (auto checked = check_request(slot, request); !checked) return checked;
    return std::unexpected(RecordingError::of(RecordingError::Kind::UnsupportedOs, kSystemName));
}

std::expected<RecorderOutput, RecordingError> RefusingRecorder::stop(RecorderSlot& slot) {
    using K = RecordingError::Kind;
    if (slot.status != RecorderStatus::running) return std::unexpected(RecordingError::of(K::NotRecording));
    slot.started_at.reset();
    // Read before the reset, since it decides which error is returned below.
    const bool had_path = slot.output_path.has_value();
    slot.output_path.reset();
    // A running slot without a path is stopped too, or every later start would meet "already recording".
    slot.status = RecorderStatus::stopped;
    if (had_path) return std::unexpected(RecordingError::of(K::UnsupportedOs, kSystemName));
    return std::unexpected(RecordingError::of(K::NotRecording));
}

}  // namespace kavri::recording
