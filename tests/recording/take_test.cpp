/*
 * Plays whole takes through the host's tasks: start, stop, cancel, the limit timer and the stop
 * shortcut. HostFixture(false) has a recorder that refuses, HostFixture(true) one that accepts and
 * keeps the requests it gets. A take goes from starting through recording and stopping to idle,
 * and a begun take that ends sends an idle state followed by a finished event. Window calls,
 * events, sleeps and shortcut changes land in one journal as lines of text, so the tests compare
 * the order of effects as well as the results. The tests at the end poison the shared state and
 * check what still works.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host_fixture.hpp"
#include "core/shortcut_handler.hpp"
#include "recording/start.hpp"
#include "recording/stop.hpp"
#include "recording/take.hpp"

namespace kavri::recording {
namespace {

using Lines = std::vector<std::string>;
using testing::HostFixture;

constexpr const char* kRefusal = "Kavri cannot record the screen on windows yet. Recording is macOS only for now.";
constexpr const char* kWindowSource = "window:81";  // the fixture's editor window

// The expected snapshot as text. Start time and countdown are passed as text so that null can be
// written without quotes. The label is inserted unescaped, so it must not contain characters that
// JSON escapes.
std::string snapshot_text(std::string_view phase, std::string_view label, std::string_view started,
                          std::string_view countdown, bool in_shot = false, bool dropped = false) {
    return fmt::format(R"({{"phase":"{}","label":"{}","started_ms":{},"countdown":{},"limit_s":1200,)"
                       R"("control_in_shot":{},"audio_dropped":{},"stop_keys":"⌘⇧Esc"}})",
                       phase, label, started, countdown, in_shot, dropped);
}
std::string state_event(const std::string& snapshot) { return "event recording-state " + snapshot; }

// Parses from the first brace, after the event's name. A line without a brace throws out_of_range
// from substr, which fails the test.
nlohmann::json payload(const std::string& line) { return nlohmann::json::parse(line.substr(line.find('{'))); }

// 0x51 is 81, the number in kWindowSource, so this has to run before a start that uses that
// source.
void add_editor(HostFixture& f, std::string title = "Untitled") {
    f.fake->add_window(0x51, {100, 100, 800, 600}).title = std::move(title);
}

TEST(RecordingStart, OnThisSystemTheTakeIsBegunShownThenAbandonedWithBothEvents) {
    HostFixture f(false);
    add_editor(f);
    // The second round shows that a refused take leaves nothing behind that would block or change
    // the next one. Taking the journal also empties it, so each round compares its own lines.
    for (std::uint64_t take = 1; take <= 2; ++take) {
        auto started = f.run(recording_start(*f.host, kWindowSource, false, false));
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), kRefusal);
        // The main window is hidden before the control is shown, and both are put back before the
        // idle state goes out. The control's place follows the recorded window, 100,100 with size
        // 800x600: y 712 is 12 below its bottom edge at 700, and x 330 is 170 left of its centre
        // at 500. The recorder refuses after the first state, so there is no sleep and no
        // shortcut.
        EXPECT_EQ(f.journal.take(),
                  (Lines{"main hide", "recctl move 330,712", "recctl always_on_top", "recctl show",
                         state_event(snapshot_text("starting", "Editor, Untitled", "null", "3")), "recctl hide",
                         "main show", "main unminimize", "main focus",
                         state_event(snapshot_text("idle", "Editor, Untitled", "null", "null")),
                         fmt::format(R"(event recording-finished {{"reason":"stopped","recording":null,"error":"{}"}})",
                                     kRefusal)}));
        EXPECT_EQ(f.state().take, take) << "every begun take counts, also a refused one";
        EXPECT_EQ(f.state().phase, RecordingPhase::idle);
    }
    EXPECT_TRUE(std::filesystem::is_directory(f.folder()));
    // The refused take has already ended, so there is nothing to stop, and the refused stop sends
    // no event either.
    EXPECT_EQ(f.run(recording_stop(*f.host)).error(), "Kavri is not recording.");
    EXPECT_TRUE(f.events().empty());
}

TEST(RecordingStart, SourcesThatCannotBeRecordedLeaveTheStateUntouched) {
    HostFixture f(false);
    f.fake->add_window(0x52, {1919, 100, 800, 600});  // one pixel column on the display
    struct Case {
        const char* source;
        const char* error;
    };
    // "nonsense" gets the display's message: a source that is not a window is looked up as a
    // display. 82 is 0x52, the window added above, which exists but shows too little of itself on
    // the display.
    const Case cases[] = {
        {"window:999", "That window has closed or been minimised. Pick it again."},
        {"display:999", "That display is no longer connected. Pick another."},
        {"nonsense", "That display is no longer connected. Pick another."},
        {"window:82", "That window is not on a screen right now. Bring it into view and pick it again."},
    };
    for (const auto& c : cases) EXPECT_EQ(f.run(recording_start(*f.host, c.source, false, false)).error(), c.error);
    // The source is resolved before a take is begun, so a bad one uses up no take number and hides
    // no window.
    EXPECT_EQ(f.state().take, 0u);
    EXPECT_TRUE(f.journal.lines().empty());
}

TEST(RecordingStart, TheLabelNamesTheSource) {
    struct Case {
        const char* source;
        const char* title;
        const char* label;
    };
    // Application and title are joined by a comma. An empty title drops the comma too, and a
    // display ignores the window's title.
    const Case cases[] = {{kWindowSource, "notes.txt", "Editor, notes.txt"},
                          {kWindowSource, "", "Editor"},
                          {"display:7", "ignored", "Built-in (main)"}};
    for (const auto& c : cases) {
        HostFixture f(false);
        add_editor(f, c.title);
        (void)f.run(recording_start(*f.host, c.source, false, false));
        // This recorder refuses the take, but the label is already in the first event, sent before
        // the recorder is asked.
        EXPECT_EQ(payload(f.events().front())["label"], c.label) << c.source;
    }
}

TEST(RecordingStart, SoundIsRecordedOnlyWhenAskedForAndGranted) {
    struct Case {
        bool audio, microphone, dropped, recorded;
    };
    // Sound counts as dropped just when it was asked for and the microphone is not granted; not
    // asking for it is no drop. A missing grant does not stop the take, it goes on silently.
    const Case cases[] = {{true, true, false, true}, {true, false, true, false}, {false, false, false, false},
                          {false, true, false, false}};
    for (const auto& c : cases) {
        HostFixture f(true);
        add_editor(f);
        f.microphone = c.microphone;
        auto snapshot = f.run(recording_start(*f.host, kWindowSource, c.audio, true));
        ASSERT_TRUE(snapshot) << snapshot.error();
        EXPECT_EQ(snapshot->audio_dropped, c.dropped);
        ASSERT_EQ(f.accepting->requests.size(), 1u);
        EXPECT_EQ(f.accepting->requests[0].audio, c.recorded);
        EXPECT_TRUE(f.accepting->requests[0].clicks);
        (void)f.run(recording_stop(*f.host));
    }
}

TEST(RecordingTake, ARecordingTakeCountsDownRecordsAndStopsWithItsTake) {
    HostFixture f(true);
    add_editor(f);
    auto snapshot = f.run(recording_start(*f.host, kWindowSource, true, false));
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(snapshot->phase, RecordingPhase::recording);
    // The snapshot holds milliseconds and the file name below holds whole seconds of the same
    // clock: 1700000000000 / 1000 = 1700000000.
    EXPECT_EQ(snapshot->started_ms, 1700000000000u);
    EXPECT_FALSE(snapshot->countdown);
    const auto path = f.folder() / "recording-1700000000.mov";
    EXPECT_EQ(f.accepting->requests.at(0).output_path, path);
    // The recorder is given the window's bounds as a fixed rectangle, not the window itself.
    EXPECT_EQ(f.accepting->requests.at(0).region, (Region{.kind = Region::Kind::rect, .x = 100, .y = 100, .w = 800, .h = 600}));
    const std::string label = "Editor, Untitled";
    Lines started = f.take_ordered();
    // The count of 3 is sent twice: once when the take is shown, before the recorder is asked, as
    // the refused start above also does, and again as the countdown's first tick. Each tick sends
    // its number and then sleeps a second. The shortcut is registered before the recording state
    // goes out, so whoever sees that state can already use it.
    EXPECT_EQ(started, (Lines{"main hide", "recctl move 330,712", "recctl always_on_top", "recctl show",
                              state_event(snapshot_text("starting", label, "null", "3")),
                              state_event(snapshot_text("starting", label, "null", "3")), "sleep 1000",
                              state_event(snapshot_text("starting", label, "null", "2")), "sleep 1000",
                              state_event(snapshot_text("starting", label, "null", "1")), "sleep 1000",
                              "register Shift+Super+Escape",
                              state_event(snapshot_text("recording", label, "1700000000000", "null"))}));
    EXPECT_TRUE(f.shortcuts.is_registered(app::kStopRecordingShortcut));

    auto finished = f.run(recording_stop(*f.host));
    ASSERT_TRUE(finished) << finished.error();
    // The path and label go in unescaped, which holds as long as neither contains quotes or
    // backslashes.
    const std::string finished_text = fmt::format(
        R"({{"reason":"stopped","recording":{{"path":"{}","bytes":4,"seconds":12.5,"audio":true,"salvaged":false,)"
        R"("label":"{}"}},"error":null}})",
        path.string(), label);
    EXPECT_EQ(wire::to_text(*finished), finished_text);
    // The stopping state still carries the start time; idle has dropped it. The shortcut is
    // released before the windows are restored.
    EXPECT_EQ(f.take_ordered(), (Lines{state_event(snapshot_text("stopping", label, "1700000000000", "null")),
                                       "unregister Shift+Super+Escape", "recctl hide", "main show", "main unminimize",
                                       "main focus", state_event(snapshot_text("idle", label, "null", "null")),
                                       "event recording-finished " + finished_text}));
    EXPECT_FALSE(f.shortcuts.is_registered(app::kStopRecordingShortcut));
    EXPECT_TRUE(std::filesystem::exists(path)) << "a stopped take keeps its file";
}

TEST(RecordingTake, RequestsInTheWrongPhaseChangeNothingAndSendNothing) {
    using P = RecordingPhase;
    // A null pointer skips a request that is legal in that phase, since it would change the state
    // this test expects to stay put.
    struct Case {
        P phase;
        const char* start;
        const char* stop;
        const char* cancel;  // "" = answered null
    };
    const Case cases[] = {
        {P::idle, nullptr, "Kavri is not recording.", "Kavri is not recording."},
        {P::starting, "Kavri is already recording. Stop that recording first.", "Kavri is not recording.", ""},
        {P::recording, "Kavri is already recording. Stop that recording first.", nullptr, nullptr},
        {P::stopping, "The last recording is still being saved. Try again in a moment.",
         "Already stopping. The recording is being saved.", "Already stopping. The recording is being saved."},
    };
    for (const auto& c : cases) {
        HostFixture f(true);
        add_editor(f);
        // Sets the phase directly, without a real start. Take 5 is an arbitrary mark: if a request
        // began a new take, the number would differ below.
        f.set_phase(c.phase, 5);
        if (c.start) {
            EXPECT_EQ(f.run(recording_start(*f.host, kWindowSource, false, false)).error(), c.start);
        }
        if (c.stop) {
            EXPECT_EQ(f.run(recording_stop(*f.host)).error(), c.stop);
        }
        if (c.cancel) {
            auto cancelled = f.run(recording_cancel(*f.host));
            // During the countdown a cancel just sets a flag and answers at once. The phase stays
            // at starting, because ending the take is left to the start that is still running.
            if (*c.cancel == '\0') {
                EXPECT_TRUE(cancelled);
                EXPECT_TRUE(f.state().cancelled);
            } else {
                EXPECT_EQ(cancelled.error(), c.cancel);
            }
        }
        EXPECT_EQ(f.state().phase, c.phase);
        EXPECT_EQ(f.state().take, 5u);
        EXPECT_TRUE(f.journal.lines().empty());
    }
    // A stop that names another take than the recording one.
    HostFixture f(true);
    f.set_phase(RecordingPhase::recording, 5);
    // Take 4 is asked to stop while take 5 records. The numbers have to match, or a late request
    // meant for an old take would end the new one.
    EXPECT_EQ(f.run(stop_recording(*f.host, 4, StopReason::limit)).error(), "Kavri is not recording.");
    EXPECT_TRUE(f.journal.lines().empty());
}

TEST(RecordingTake, ACancelDuringTheCountdownEndsTheTakeAndDeletesItsFile) {
    HostFixture f(true);
    add_editor(f);
    // The first sleep comes after the first tick was sent, so the cancel arrives in the middle of
    // a start that is still running.
    f.on_sleep = [&f](std::chrono::milliseconds) { (void)f.run(recording_cancel(*f.host)); };
    auto started = f.run(recording_start(*f.host, kWindowSource, false, false));
    // The start answers with an error, but the finished event below has a null error: for the
    // pages a cancel is an outcome, not a failure.
    EXPECT_EQ(started.error(), "Cancelled before recording started.");
    const auto events = f.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(payload(events[events.size() - 2])["phase"], "idle");
    EXPECT_EQ(events.back(), R"(event recording-finished {"reason":"cancelled","recording":null,"error":null})");
    EXPECT_EQ(std::ranges::count(events, state_event(snapshot_text("starting", "Editor, Untitled", "null", "3"))), 2)
        << "the cancel is seen at the second tick: no further state is sent for it";
    const auto lines = f.journal.lines();
    // The flag is looked at after the sleep, so the two remaining seconds are not waited out.
    EXPECT_EQ(std::ranges::count(lines, "sleep 1000"), 1);
    // The limit of 1200 s in milliseconds; this sleep would belong to the limit timer, which has
    // no place in a take that did not reach recording.
    EXPECT_EQ(std::ranges::count(lines, "sleep 1200000"), 0) << "no limit timer";
    EXPECT_EQ(std::ranges::count(lines, "register Shift+Super+Escape"), 0) << "no stop shortcut";
    EXPECT_FALSE(std::filesystem::exists(f.folder() / "recording-1700000000.mov"));
    EXPECT_EQ(f.state().phase, RecordingPhase::idle);
    // A flag left set would cancel the next take's countdown.
    EXPECT_FALSE(f.state().cancelled);
}

TEST(RecordingTake, ARecorderThatFailsToStopStillEndsTheTake) {
    HostFixture f(true);
    add_editor(f);
    ASSERT_TRUE(f.run(recording_start(*f.host, kWindowSource, false, false)));
    f.accepting->stop_error = "disk full";
    // Throws away the lines of the start, so the events counted below belong to the stop alone:
    // stopping, idle, finished.
    f.journal.take();
    auto finished = f.run(recording_stop(*f.host));
    // The stop itself succeeds, because the take has ended. The recorder's failure travels inside
    // the result, with no recording beside it.
    ASSERT_TRUE(finished);
    EXPECT_FALSE(finished->recording);
    EXPECT_EQ(finished->error, "The screen recorder failed: disk full");
    const auto events = f.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(payload(events[1])["phase"], "idle");
    EXPECT_EQ(events[2], "event recording-finished " + wire::to_text(*finished));
    // The ended take keeps its label and flags; the times are gone.
    const auto state = f.state();
    EXPECT_EQ(state.label, "Editor, Untitled");
    EXPECT_FALSE(state.started_ms);
    EXPECT_FALSE(state.countdown);
}

TEST(RecordingTake, OfTwoStopsRacingExactlyOneProceeds) {
    HostFixture f(true);
    add_editor(f);
    ASSERT_TRUE(f.run(recording_start(*f.host, kWindowSource, false, false)));
    std::promise<void> release;
    // The recorder's stop waits on this future, which keeps the first stop in the stopping phase
    // for as long as the test wants.
    f.accepting->hold_stop = release.get_future().share();
    f.journal.take();
    auto first = f.start(recording_stop(*f.host));
    // The first stop is waiting for the recorder once "stopping" is sent.
    for (int i = 0; i < 500 && f.events().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above gives up after 500 waits of 10 ms, about 5 s, and this check then fails. One
    // event means the first stop has claimed the take.
    ASSERT_EQ(f.events().size(), 1u);
    // This task has no result to look at; its refusal goes to the error output, which is compared
    // at the end.
    f.run(shortcut_stop_task(*f.host));
    EXPECT_EQ(f.run(recording_cancel(*f.host)).error(), "Already stopping. The recording is being saved.");
    EXPECT_EQ(f.events().size(), 1u) << "a refused stop sends nothing";
    // The first stop cannot finish before this, so it has to come ahead of the wait.
    release.set_value();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The reason is that of the stop that won; the later requests by shortcut and cancel do not
    // overwrite it.
    EXPECT_EQ(first.get()->reason, StopReason::stopped);
    EXPECT_EQ(f.error_output(), "recording: shortcut stop: Already stopping. The recording is being saved.\n");
}

TEST(RecordingTake, TheLimitEndsOnlyItsOwnTake) {
    HostFixture f(true);
    add_editor(f);
    ASSERT_TRUE(f.run(recording_start(*f.host, kWindowSource, false, false)));  // take 1
    ASSERT_TRUE(f.run(recording_stop(*f.host)));
    ASSERT_TRUE(f.run(recording_start(*f.host, kWindowSource, false, false)));  // take 2
    f.journal.take();
    f.hold_limit = false;
    // A timer carries the number of the take it was started for. It wakes up while take 2 records,
    // finds that 1 is not the current take and does nothing.
    f.run(limit_timer_task(*f.host, 1));
    EXPECT_EQ(f.state().phase, RecordingPhase::recording) << "the first take's timer leaves the second alone";
    EXPECT_TRUE(f.events().empty());
    // With the matching number the timer goes through the ordinary stop, and just the reason
    // differs.
    f.run(limit_timer_task(*f.host, 2));
    EXPECT_EQ(f.state().phase, RecordingPhase::idle);
    EXPECT_EQ(payload(f.events().back())["reason"], "limit");
}

TEST(RecordingTake, TheShortcutStopsARecordingTakeAndReportsWhenThereIsNone) {
    HostFixture f(true);
    add_editor(f);
    f.run(shortcut_stop_task(*f.host));
    EXPECT_EQ(f.error_output(), "recording: shortcut stop: Kavri is not recording.\n");
    // The registration will now fail, as when another program holds the keys.
    f.shortcuts.refuse = true;
    ASSERT_TRUE(f.run(recording_start(*f.host, kWindowSource, false, false)));
    EXPECT_EQ(f.state().phase, RecordingPhase::recording) << "a held shortcut does not stop the take";
    // The error output is not emptied between checks, so the line from the first shortcut is still
    // there in front of the new one.
    EXPECT_EQ(f.error_output(), "recording: shortcut stop: Kavri is not recording.\n"
                                "recording: could not register the stop shortcut: held by another program\n");
    // Runs the shortcut's task directly, so it works here although the keys were not registered.
    f.run(shortcut_stop_task(*f.host));
    EXPECT_EQ(payload(f.events().back())["reason"], "shortcut");
}

TEST(RecordingTake, AClockBeforeTheEpochNamesTheFileZero) {
    HostFixture f(true);
    add_editor(f);
    // 100 seconds before 1970, which the clock conversion holds at zero for both the start time
    // and the file name.
    f.clock = std::chrono::system_clock::time_point(std::chrono::seconds(-100));
    auto snapshot = f.run(recording_start(*f.host, kWindowSource, false, false));
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->started_ms, 0u);
    EXPECT_EQ(f.accepting->requests.at(0).output_path.filename(), "recording-0.mov");
}

TEST(RecordingTake, AFolderThatCannotBeMadeEndsTheTakeWithItsReason) {
    HostFixture f(true);
    add_editor(f);
    // The parent is created so that a plain file can be put where the cache folder belongs; making
    // a folder below a file then fails with the system's own message.
    std::filesystem::create_directories(f.cache.parent_path());
    std::ofstream(f.cache) << "a file where the cache folder should be";
    auto started = f.run(recording_start(*f.host, kWindowSource, false, false));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Not a directory");
    EXPECT_EQ(f.events().back(), R"(event recording-finished {"reason":"stopped","recording":null,"error":"Not a directory"})");
    // The folder is made after the take has begun, hence the finished event, but before the
    // recorder is asked, so no request reaches it.
    EXPECT_TRUE(f.accepting->requests.empty());
    EXPECT_EQ(f.state().phase, RecordingPhase::idle);
}

}  // namespace
}  // namespace kavri::recording

namespace kavri::recording {
namespace {

// Throws while the state is locked, which marks it as poisoned for whoever locks it next. The
// exception is caught here, so the caller carries on with the broken state.
void poison(Recording& recording) {
    try {
        auto state = recording.state.lock();
        throw std::runtime_error("a holder failed");
    } catch (const std::runtime_error&) {
    }
}

TEST(RecordingTake, APoisonedStateRefusesEveryRequestAndSendsNothing) {
    HostFixture f(true);
    add_editor(f);
    poison(*f.recording);
    // The source itself is valid, so the refusal comes from the state alone. The same text answers
    // start, stop and cancel.
    EXPECT_EQ(f.run(recording_start(*f.host, kWindowSource, false, false)).error(), "recording state poisoned");
    EXPECT_EQ(f.run(recording_stop(*f.host)).error(), "recording state poisoned");
    EXPECT_EQ(f.run(recording_cancel(*f.host)).error(), "recording state poisoned");
    // No window was touched: the state is checked before anything visible happens.
    EXPECT_TRUE(f.journal.lines().empty());
    EXPECT_TRUE(f.accepting->requests.empty());
}

TEST(RecordingTake, AStatePoisonedDuringTheCountdownStillStopsTheRecorderAndRestoresTheWindows) {
    HostFixture f(true);
    add_editor(f);
    // Breaks the state during the first sleep, when the recorder is already running and the main
    // window is hidden, so both have to be put right without a readable state.
    f.on_sleep = [&f](std::chrono::milliseconds) { poison(*f.recording); };
    EXPECT_EQ(f.run(recording_start(*f.host, kWindowSource, false, false)).error(), "recording state poisoned");
    // The slot has a lock of its own, so it can still be read, and the recorder stopped, while the
    // state is poisoned.
    EXPECT_EQ(f.recording->slot.lock().value()->status, RecorderStatus::stopped) << "the recorder is not left running";
    const auto lines = f.journal.lines();
    ASSERT_GE(lines.size(), 4u);
    // The last four lines are unminimize, focus, one line that is not compared here, and the
    // finished event.
    EXPECT_EQ(std::vector(lines.end() - 4, lines.end() - 2), (Lines{"main unminimize", "main focus"}));
    // The take is closed as cancelled with a null error; the actual cause is found in the start's
    // answer alone.
    EXPECT_EQ(lines.back(), R"(event recording-finished {"reason":"cancelled","recording":null,"error":null})");
}

}  // namespace
}  // namespace kavri::recording
