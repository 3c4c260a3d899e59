/*
 * Turns a failure record into readable text. The kind picks the sentence and also decides which
 * other fields are read: text, count, exit_code or the two durations. Nothing here checks that
 * they were filled in, so whoever builds the record must set the ones its kind uses.
 */
#include "recording/records.hpp"

#include <fmt/format.h>

namespace kavri::recording {

std::string recording_error_text(const RecordingError& e) {
    using K = RecordingError::Kind;
    switch (e.kind) {
        case K::AlreadyRecording: return "Kavri is already recording. Stop that recording first.";
        case K::NotRecording: return "Kavri is not recording.";
        case K::ScreenPermissionDenied:
            return "Kavri cannot record the screen yet. Grant Screen Recording in System Settings > Privacy & "
                   "Security, then restart Kavri.";
        case K::RecorderMissing:
            return fmt::format("The system screen recorder is missing ({}). This build of macOS cannot record without it.",
                               e.text);
        case K::NoFolder:
            return fmt::format("There is no folder at {}. Create it, or choose somewhere else to save.", e.text);
        // The detail follows the colon as it is, with no full stop added: "That recording cannot
        // be set up: the output path has no file name".
        case K::InvalidRequest: return fmt::format("That recording cannot be set up: {}", e.text);
        case K::UnsupportedOs:
            return fmt::format("Kavri cannot record the screen on {} yet. Recording is macOS only for now.", e.text);
        case K::StartFailed: return fmt::format("Could not start the screen recorder: {}", e.text);
        case K::RecorderFailed: {
            std::string text = "The screen recorder failed";
            // Both parts are optional: exit code 1 with the text busy gives "The screen recorder
            // failed (exit 1): busy", and with neither the bare sentence is left.
            if (e.exit_code) text += fmt::format(" (exit {})", *e.exit_code);
            if (!e.text.empty()) text += fmt::format(": {}", e.text);
            return text;
        }
        case K::StopTimedOut:
            return fmt::format(
                "The screen recorder did not stop within {} seconds, so Kavri stopped it by force. It is no longer "
                "recording, but nothing usable was left of that take. Record it again.",
                e.count);
        case K::FileMissing: return fmt::format("The recording did not appear at {}. Nothing was saved.", e.text);
        case K::FileTooSmall:
            return fmt::format("The recording at {} is only {} bytes, so nothing was captured. Try again.", e.text,
                               e.count);
        case K::VideoTooShort:
            // The durations are rounded differently: 12.34 and 0.056 become 12.3s and 0.06s.
            return fmt::format(
                "The recording ran for {:.1f}s but holds only {:.2f}s of video, so the screen was never really "
                "captured. Check Screen Recording in System Settings > Privacy & Security, then try again.",
                e.recorded_s, e.video_s);
    }
    // Reached only by a kind value outside the enumerators, as each of those returns above.
    return "The screen recorder failed";
}

}  // namespace kavri::recording
