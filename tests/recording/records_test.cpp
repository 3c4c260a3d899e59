/*
 * Pins what the recorder's records turn into: JSON text for snapshots and finished takes, a
 * sentence for each error, rectangles for regions and numbers for clock times. It also runs the
 * refusing recorder's start and stop directly on slots, without a host or windows. Most tests walk
 * a table of inputs and exact expected results, so a changed word, field order or number format
 * shows up as a failure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "recording/recorder.hpp"
#include "recording/records.hpp"
#include "recording/recording.hpp"
#include "recording/start.hpp"
#include "recording/take.hpp"

namespace kavri::recording {
namespace {

TEST(RecordingRecords, SnapshotIsWrittenInDeclarationOrderAndPoisonGivesTheEmptyOne) {
    Recording recording;
    EXPECT_EQ(wire::to_text(recording_snapshot(recording)),
              R"({"phase":"idle","label":"","started_ms":null,"countdown":null,"limit_s":1200,)"
              R"("control_in_shot":false,"audio_dropped":false,"stop_keys":"⌘⇧Esc"})");
    // The size is in UTF-8 bytes: three for each of the two symbols and three for "Esc".
    EXPECT_EQ(kStopKeysLabel.size(), 9u);
    try {
        // The exception leaves this block while the lock is held, which poisons the state. The
        // label is changed first, to show that a half-written state is not sent out.
        auto state = recording.state.lock();
        (*state)->label = "half";
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    // Not the same as a fresh idle state: the limit is 0 rather than 1200 and the stop keys are
    // empty, because these are the bare defaults of the snapshot.
    EXPECT_EQ(wire::to_text(recording_snapshot(recording)),
              R"({"phase":"idle","label":"","started_ms":null,"countdown":null,"limit_s":0,)"
              R"("control_in_shot":false,"audio_dropped":false,"stop_keys":""})");
}

TEST(RecordingRecords, FinishedWritesTheTakeWithTheFloatRuleAndEscapes) {
    struct Case {
        double seconds;
        const char* written;
    };
    // JSON has no NaN or infinity, so both become null. A whole number keeps its ".0", so 3.0 does
    // not turn into the integer 3.
    const Case cases[] = {{std::nan(""), "null"},
                          {std::numeric_limits<double>::infinity(), "null"},
                          {12.5, "12.5"},
                          {3.0, "3.0"}};
    for (const auto& c : cases) {
        // The label carries quotes, a backslash and a line break, the characters that would break
        // the JSON text if they were copied unescaped.
        RecordingFinished finished{.reason = StopReason::limit,
                                   .recording = Take{.path = "/r/recording-1.mov", .bytes = 4, .seconds = c.seconds,
                                                     .audio = true, .salvaged = false, .label = "Editor, \"a\\b\"\n"},
                                   .error = std::nullopt};
        EXPECT_EQ(wire::to_text(finished),
                  std::string(R"({"reason":"limit","recording":{"path":"/r/recording-1.mov","bytes":4,"seconds":)") +
                      c.written + R"(,"audio":true,"salvaged":false,"label":"Editor, \"a\\b\"\n"},"error":null})");
    }
    // A missing take is written as null and its key stays, so a reader finds the same three fields
    // in both outcomes.
    EXPECT_EQ(wire::to_text(RecordingFinished{.reason = StopReason::cancelled, .recording = std::nullopt, .error = "x"}),
              R"({"reason":"cancelled","recording":null,"error":"x"})");
}

TEST(RecordingRecords, EveryErrorHasItsSentence) {
    using K = RecordingError::Kind;
    // Sets the exit code and the detail independently. With neither, the sentence loses its "(exit
    // 1)" and its ": broke" part and leaves no stray punctuation.
    auto failed = [](std::optional<int> code, std::string detail) {
        RecordingError e = RecordingError::of(K::RecorderFailed, std::move(detail));
        e.exit_code = code;
        return e;
    };
    RecordingError timed_out = RecordingError::of(K::StopTimedOut);
    // One field serves two errors: here it counts seconds, in the file-too-small error below it
    // counts bytes.
    timed_out.count = 5;
    RecordingError too_small = RecordingError::of(K::FileTooSmall, "/r/a.mov");
    too_small.count = 12;
    RecordingError too_short = RecordingError::of(K::VideoTooShort);
    // Both lengths are printed with just the digits they need, 2.5 and 0.04, not padded to a
    // common width.
    too_short.recorded_s = 2.5;
    too_short.video_s = 0.04;
    struct Case {
        RecordingError error;
        const char* text;
    };
    const Case cases[] = {
        {RecordingError::of(K::AlreadyRecording), "Kavri is already recording. Stop that recording first."},
        {RecordingError::of(K::NotRecording), "Kavri is not recording."},
        {RecordingError::of(K::NoFolder, "/nowhere"),
         "There is no folder at /nowhere. Create it, or choose somewhere else to save."},
        {RecordingError::of(K::InvalidRequest, "why"), "That recording cannot be set up: why"},
        {RecordingError::of(K::UnsupportedOs, "windows"),
         "Kavri cannot record the screen on windows yet. Recording is macOS only for now."},
        {RecordingError::of(K::StartFailed, "no"), "Could not start the screen recorder: no"},
        {failed(std::nullopt, ""), "The screen recorder failed"},
        {failed(1, "broke"), "The screen recorder failed (exit 1): broke"},
        {timed_out,
         "The screen recorder did not stop within 5 seconds, so Kavri stopped it by force. It is no longer recording, "
         "but nothing usable was left of that take. Record it again."},
        {too_small, "The recording at /r/a.mov is only 12 bytes, so nothing was captured. Try again."},
        {too_short,
         "The recording ran for 2.5s but holds only 0.04s of video, so the screen was never really captured. Check "
         "Screen Recording in System Settings > Privacy & Security, then try again."},
    };
    for (const auto& c : cases) EXPECT_EQ(recording_error_text(c.error), c.text);
}

TEST(RefusingRecorder, ChecksTheRequestInOrderThenRefusesTheSystem) {
    const auto folder = std::filesystem::temp_directory_path();
    RecorderSlot running;
    running.status = RecorderStatus::running;
    struct Case {
        RecorderSlot slot;
        RecorderRequest request;
        std::string text;
    };
    // Each row passes the checks that the rows before it fail, so the table pins the order: a
    // running slot, the file name, its folder, then the region. The last request has nothing wrong
    // with it and is turned down for the system alone. Appending "" to the folder gives a path
    // that ends in a separator, so its file name is empty.
    const Case cases[] = {
        {running, {.output_path = "x", .region = {}}, "Kavri is already recording. Stop that recording first."},
        {{}, {.output_path = folder / "", .region = {}}, "That recording cannot be set up: the output path has no file name"},
        {{}, {.output_path = folder / "missing-kavri-folder" / "a.mov", .region = {}},
         "There is no folder at " + (folder / "missing-kavri-folder").string() +
             ". Create it, or choose somewhere else to save."},
        {{}, {.output_path = folder / "a.mov", .region = {.kind = Region::Kind::display, .display = 0}},
         "That recording cannot be set up: display numbering starts at 1; use Region::MainDisplay for the main display"},
        {{}, {.output_path = folder / "a.mov", .region = {.kind = Region::Kind::rect, .w = 0, .h = 5}},
         "That recording cannot be set up: a rectangle with no width or height records nothing"},
        {{}, {.output_path = folder / "a.mov", .region = {}},
         "Kavri cannot record the screen on windows yet. Recording is macOS only for now."},
    };
    RefusingRecorder recorder;
    for (const auto& c : cases) {
        // A copy, because start takes a slot it could change while the table is const; the status
        // is compared with the original afterwards.
        RecorderSlot slot = c.slot;
        auto started = recorder.start(slot, c.request);
        ASSERT_FALSE(started);
        EXPECT_EQ(recording_error_text(started.error()), c.text);
        EXPECT_EQ(slot.status, c.slot.status) << "the refusing recorder never writes the slot";
    }
}

TEST(RefusingRecorder, StopEndsARunningSlotWhateverItHolds) {
    RefusingRecorder recorder;
    RecorderSlot idle;
    EXPECT_EQ(recording_error_text(recorder.stop(idle).error()), "Kavri is not recording.");

    // With a path the answer names the system, yet the slot is still ended: the status becomes
    // stopped and both path and start time are cleared.
    RecorderSlot with_path{.output_path = "/r/a.mov", .started_at = std::chrono::steady_clock::now(),
                           .status = RecorderStatus::running};
    EXPECT_EQ(recording_error_text(recorder.stop(with_path).error()),
              "Kavri cannot record the screen on windows yet. Recording is macOS only for now.");
    EXPECT_EQ(with_path.status, RecorderStatus::stopped);
    EXPECT_FALSE(with_path.output_path);
    EXPECT_FALSE(with_path.started_at);

    // Left running, the slot would refuse every later start as "already recording".
    RecorderSlot no_path{.status = RecorderStatus::running};
    // The answer is the same as for an idle slot, although this one was running and does change.
    EXPECT_EQ(recording_error_text(recorder.stop(no_path).error()), "Kavri is not recording.");
    EXPECT_EQ(no_path.status, RecorderStatus::stopped);
}

TEST(RegionRect, DisplaysCountFromOneAndMissingOnesAreEmpty) {
    const std::vector<ScreenRect> displays{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    struct Case {
        Region region;
        ScreenRect rect;
    };
    // Number n means displays[n - 1], so 2 gives the second display and 3 lies past the end of
    // these two. 0 falls back to the first display here, whereas a recorder's start refuses it. A
    // rectangle passes through unchanged, negative x included.
    const Case cases[] = {
        {{.kind = Region::Kind::main_display}, displays[0]},
        {{.kind = Region::Kind::display, .display = 0}, displays[0]},
        {{.kind = Region::Kind::display, .display = 1}, displays[0]},
        {{.kind = Region::Kind::display, .display = 2}, displays[1]},
        {{.kind = Region::Kind::display, .display = 3}, {0, 0, 0, 0}},
        {{.kind = Region::Kind::rect, .x = -5, .y = 7, .w = 300, .h = 200}, {-5, 7, 300, 200}},
    };
    for (const auto& c : cases) EXPECT_EQ(region_rect(c.region, displays), c.rect);
    // The main display is the first in the list, so an empty list gives the empty rectangle and
    // must not be indexed.
    EXPECT_EQ(region_rect({.kind = Region::Kind::main_display}, {}), (ScreenRect{0, 0, 0, 0}));
}

TEST(RecordingClock, BeforeTheEpochReadsZero) {
    using namespace std::chrono;
    // Times before 1970 are held at zero; -10 seconds must not come out as a negative or a
    // wrapped, huge number.
    EXPECT_EQ(unix_seconds(system_clock::time_point(seconds(-10))), 0u);
    EXPECT_EQ(unix_millis(system_clock::time_point(milliseconds(-1))), 0u);
    // Microseconds are cut off, not rounded: 1700000000123.999 ms stays at ...123.
    EXPECT_EQ(unix_millis(system_clock::time_point(microseconds(1700000000123999))), 1700000000123u);
}

}  // namespace
}  // namespace kavri::recording
