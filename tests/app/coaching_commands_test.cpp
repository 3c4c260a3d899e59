// The coaching commands as the program wires them: through the command table, over the real
// capture module on a fake desktop, the recording window layer and the stand-in service.
#include "app/coaching_commands.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>

#include <future>

#include "windows/bar_state.hpp"
#include "core/command_table.hpp"
#include "fakes/auth_harness.hpp"
#include "fakes/fake_desktop.hpp"
#include "fakes/recording_windows.hpp"

namespace kavri::app {
namespace {

using standin::Answer;
using wire::Json;
using namespace std::chrono_literals;

// Width and height of the picture that the box coordinates refer to; the expected ring in the
// streaming test is scaled from these.
const Json kModelSize = {1000, 500};
// The box runs top, left, bottom, right. The ring expected later takes its x from 200 and its y
// from 100, with width 300 - 200 and height 150 - 100, before scaling.
const Json kHighlight = {{"label", "Save"}, {"box", {100, 200, 150, 300}}};

// The final result that closes a stream. Its highlight and model size are the same constants as in
// the earlier ring line, so the ring and the coach card can be compared with one expected
// rectangle.
Json ground_result() {
    return {{"found", true},  {"highlight", kHighlight}, {"confidence", 0.9}, {"say", "Save is in the toolbar."},
            {"label", "Save"}, {"actions", {{{"label", "What else?"}, {"query", "What else is here?"}}}},
            {"note", ""},     {"rejected", Json::array()}, {"model_size", kModelSize},
            {"cue", {{"instruction", "Click Save."}, {"why", "It keeps your work."}, {"expected", "The star goes."}}},
            {"timing", {{"model_s", 0.1}, {"total_s", 0.2}}}};
}

// Scripts two pieces of speech with a ring between them, then the full result. The gap sets the
// pace of the lines: a long one keeps a request open while a test acts, zero lets it finish at
// once.
Answer ground_stream(std::chrono::milliseconds gap) {
    return Answer::lines({{{"type", "say"}, {"text", "Looking"}},
                          {{"type", "ring"}, {"highlight", kHighlight}, {"model_size", kModelSize}},
                          {{"type", "say"}, {"text", "Found it."}},
                          {{"type", "done"}, {"result", ground_result()}}},
                         gap);
}

struct CoachingWired : testing::AuthHarness {
    fakes::RecordingWindows w;
    std::shared_ptr<fakes::FakeDesktop> desk = std::make_shared<fakes::FakeDesktop>();
    interaction::OperationGate gate;
    Runtime app_runtime{2, 2};
    CommandTable table{app_runtime};
    ShortcutReactions reactions;
    std::unique_ptr<Coaching> coaching;

    void SetUp() override {
        AuthHarness::SetUp();
        desk->add_display(0, 0, 0, 1600, 1200, true);
        desk->pointer_error = "no pointer here";  // keeps the coach loop quiet
        coaching = std::make_unique<Coaching>(CoachingParts{
            .ui = w.ui,
            .gate = gate,
            .auth = auth(),
            .runtime = app_runtime,
            .desktop = fakes::desktop_of(desk),
            .pointer = *desk,
            .progress = {.account_id = [] { return std::optional<std::string>("user-1"); },
                         .data_dir = [this] { return std::optional(dir); }},
        });
        // Commands and reactions are registered before anything is dispatched. The fixture then
        // signs in and opens the bar, so each test starts with a signed-in user and an open bar.
        add_coaching_commands(table, *coaching);
        add_explore_reactions(reactions, *coaching);
        sign_in_with(session(3600));
        ASSERT_TRUE(ui_open_bar(w.ui));
    }
    void TearDown() override {
        app_runtime.stop();  // the coach loops borrow the ports
        AuthHarness::TearDown();
    }

    // Dispatches a task command; its answer arrives later on a worker.
    std::future<app::Answer> start(const std::string& name, Json args) {
        // Shared with the callback, because start() returns while the command is still running and
        // the promise must live until the answer is set.
        auto promise = std::make_shared<std::promise<app::Answer>>();
        auto answer = promise->get_future();
        EXPECT_TRUE(table.dispatch({name, "spotlight", std::move(args)},
                                   [promise](app::Answer a) { promise->set_value(std::move(a)); }));
        return answer;
    }
    static app::Answer wait(std::future<app::Answer>& answer) {
        if (answer.wait_for(10s) != std::future_status::ready) return std::unexpected(std::string("no answer in time"));
        return answer.get();
    }
    void wait_for_request(std::string_view target) {
        // Polls for up to about two seconds (200 times 10 ms). The count must then be exactly one,
        // so tests that send to the same path again have to clear the recorded requests first.
        for (int i = 0; i < 200 && standin.count("POST", target) == 0; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(standin.count("POST", target), 1u);
    }
    // Picks the journal entries with the given prefix and parses the rest as JSON. The prefix must
    // include the space before the payload, and the journal order is kept.
    std::vector<Json> events(std::string_view prefix) {
        std::vector<Json> out;
        for (const auto& entry : w.journal) {
            if (entry.starts_with(prefix)) out.push_back(Json::parse(entry.substr(prefix.size())));
        }
        return out;
    }
};

TEST_F(CoachingWired, AskStreamsIntoTheBarAndTheOverlayWhileASecondAskIsRefused) {
    // The 150 ms gap keeps the first ask streaming while the second one is dispatched.
    standin.script("POST", "/ground/stream", ground_stream(150ms));
    auto first = start("ask", {{"target", "Where is Save?"}});
    // Waits until the first request has reached the service; otherwise the second ask could be the
    // one that gets in first.
    wait_for_request("/ground/stream");
    auto second = start("ask", {{"target", "And now?"}});
    EXPECT_EQ(wait(second), std::unexpected(std::string("Kavri is still finishing the previous request.")));

    const auto answer = wait(first);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->value()["ok"], true);
    EXPECT_EQ(answer->value()["say"], "Save is in the toolbar.");
    EXPECT_EQ(answer->value()["actions"][0]["query"], "What else is here?");
    const auto context_id = answer->value()["context_id"].get<std::uint64_t>();
    // The context id handed to the caller is the session's generation, which later commands pass
    // back to say which answer they refer to.
    EXPECT_EQ(context_id, w.session.lock().value()->generation);
    // The gate must be free once the answer is out, or the next ask would be refused as well.
    EXPECT_FALSE(gate.busy());

    EXPECT_EQ(events("event spotlight answer-partial "), (std::vector<Json>{"Looking", "Found it."}));
    // The model's 1000 x 500 picture over a 1600 x 1200 screen: 1.6 across, 2.4 down.
    const Json ring = {{"x", 320.0}, {"y", 240.0}, {"w", 160.0}, {"h", 120.0}, {"label", "Save"}};
    // The ring arrives once, already in screen units: 200 * 1.6 = 320 and 100 * 2.4 = 240 for the
    // corner, 100 * 1.6 = 160 and 50 * 2.4 = 120 for the size.
    EXPECT_EQ(events("event overlay rings "), (std::vector<Json>{Json::array({ring})}));
    const auto cards = events("event overlay coach ");
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0]["ring"], ring);
    EXPECT_EQ(cards[0]["instruction"], "Click Save.");
    EXPECT_NE(std::ranges::find(w.journal, "overlay: set_size 1600x1200"), w.journal.end());

    const auto sent = standin.requests("POST", "/ground/stream");
    // Exactly one request shows that the second ask was turned down before it reached the service.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("authorization"), "Bearer old-access");
    EXPECT_EQ(sent[0].json()["target"], "Where is Save?");
}

TEST_F(CoachingWired, StepSavesTheProgressTheServiceReturns) {
    const Json progress = {{"steps", {{{"index", 0}, {"complete", true}}}}, {"course_id", "c-1"}};
    standin.script("POST", "/teach",
                   Answer::json(200, {{"step_count", 2}, {"current_step", 1}, {"say", "Click File."},
                                      {"highlights", {kHighlight}}, {"lesson_complete", false}, {"model_size", kModelSize},
                                      {"timing", {{"model_s", 0.1}, {"total_s", 0.2}}}, {"progress", progress}}));
    // The command takes courseId in camel case, while the service's progress record uses
    // course_id.
    auto step = start("step", {{"courseId", "c-1"}, {"at", 1}});
    const auto answer = wait(step);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->value()["ok"], true);
    EXPECT_EQ(standin.requests("POST", "/teach").at(0).json()["at"], 1);
    // Names the same account and directory as the fixture, so this load reads back what the
    // command stored. The whole progress object must survive the trip unchanged.
    const learning::ProgressPlace place{.account_id = [] { return std::optional<std::string>("user-1"); },
                                        .data_dir = [this] { return std::optional(dir); }};
    EXPECT_EQ(learning::load_progress(place, "c-1"), progress);
}

// After a dismiss the waiting request is dropped within a few of its 100 ms checks: the command
// (or the Explore task) ends at once, and the next request needs a new connection.
TEST_F(CoachingWired, CheckAttemptAndExploreGiveUpSoonAfterADismiss) {
    // Each row starts one kind of waiting work and returns a future with its outcome as text, so
    // that a command and a background task can share the same checks.
    struct Case {
        const char* path;
        std::function<std::future<std::string>(std::uint64_t context_id)> start;
    };
    const Case cases[] = {
        {"/check-attempt",
         [this](std::uint64_t id) {
             // The command's own future is moved into a helper thread that turns its answer or
             // error into text. The lambda is mutable because wait() consumes that future.
             return std::async(std::launch::async, [this, answer = start("check_attempt", {{"contextId", id}})]() mutable {
                 const auto got = wait(answer);
                 return got ? std::string("answered") : got.error();
             });
         }},
        {"/explore",
         [this](std::uint64_t id) {
             // Explore has no command answer to wait for, so the row places a request in the
             // session under the current context id and starts the reaction directly. The
             // completion handler fires whether the task returns or throws, and both count as
             // "ended".
             w.session.with([id](Session& s) { s.explore_request = ExploreRequest{"r-1", Target{wire::TargetKind::display, 0}, id}; });
             auto done = std::make_shared<std::promise<std::string>>();
             auto result = done->get_future();
             asio::co_spawn(app_runtime.executor(), reactions.explore_task(PointerPosition{300, 300}),
                            [done](std::exception_ptr) { done->set_value("ended"); });
             return result;
         }},
    };
    // The application under the pointer, for Explore.
    desk->add_window(0x51, {100, 100, 800, 600}, 100);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Removes the requests of the previous round, since wait_for_request() insists on a count
        // of exactly one.
        standin.clear_requests();
        standin.script("POST", "/ground/stream", ground_stream(0ms));
        auto asked = start("ask", {{"target", "Where is Save?"}});
        const auto answer = wait(asked);
        ASSERT_TRUE(answer && answer->value()["ok"] == true);
        Answer slow = Answer::json(200, {{"status", "confirmed"}, {"feedback", "Yes."}, {"model_size", kModelSize}});
        // The reply is held back for longer than the three seconds allowed below, so work that
        // ends in time must have given up rather than received it.
        slow.delay = 5s;
        standin.script("POST", c.path, slow);
        w.take();

        auto ended = c.start(answer->value()["context_id"].get<std::uint64_t>());
        // Dismissing only after the request has arrived makes sure that a request in flight is
        // dropped, not one that was never sent.
        wait_for_request(c.path);
        const auto dismissed = std::chrono::steady_clock::now();
        ui_dismiss_bar(w.ui);
        ASSERT_EQ(ended.wait_for(3s), std::future_status::ready);
        const auto noticed = std::chrono::steady_clock::now() - dismissed;
        std::printf("%s gave up %lld ms after the dismiss\n", c.path,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(noticed).count()));
        const std::string outcome = ended.get();
        // Explore reports "ended" and check_attempt reports the expired observation. "answered"
        // would mean that the reply was used despite the dismiss.
        EXPECT_TRUE(outcome == "ended" || outcome == kObservationExpired) << outcome;
        EXPECT_FALSE(gate.busy());
        // A dropped Explore must stay silent: neither a result nor an error may reach the bar that
        // the user has just closed.
        for (const auto& entry : w.journal) {
            EXPECT_FALSE(entry.starts_with("event spotlight explore-result")) << entry;
            EXPECT_FALSE(entry.starts_with("event spotlight explore-error")) << entry;
        }

        ASSERT_TRUE(ui_open_bar(w.ui));
        // Counted after the dismiss and before the new ask. One more connection afterwards shows
        // that the dropped request's connection was not reused, so its late reply cannot be
        // mistaken for the new answer.
        const auto before = standin.connections();
        standin.script("POST", "/ground/stream", ground_stream(0ms));
        auto again = start("ask", {{"target", "Where is Save?"}});
        EXPECT_TRUE(wait(again));
        EXPECT_EQ(standin.connections(), before + 1);
    }
}

}  // namespace
}  // namespace kavri::app
