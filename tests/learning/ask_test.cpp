/*
 * Runs questions from the gate to the shown answer against a scripted HTTP server, with screen
 * capture, overlay and display replaced by functions that record what they receive. A question
 * takes the gate, begins an interaction, captures the screen, posts the body and passes on partial
 * texts and rings as they stream in. It then hands one outcome to the answer port while it still
 * holds the gate. The recorded lists belong to the fixture, so a test that asks several times has
 * to clear them or expect the sum.
 */
#include "learning/ask.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "fakes/auth_harness.hpp"
#include "learning/ground_stream.hpp"
#include "service/authorized.hpp"

namespace {

using kavri::learning::AskOutcome;
using kavri::service::ServiceError;
using kavri::standin::Answer;
using kavri::wire::Json;
namespace learning = kavri::learning;
using namespace std::chrono_literals;

// A complete result, which the reader accepts. Its label comes back in the outcome as
// "found:Save".
const Json kResult = {{"found", true},   {"confidence", 0.5}, {"note", ""}, {"rejected", Json::array()},
                      {"model_size", {100, 50}}, {"timing", {{"model_s", 1}, {"total_s", 2}}}, {"say", "There."}, {"label", "Save"}};

// Sign-in errors keep their text here, so a test can compare the very sentence that reaches the
// user.
std::string describe(const AskOutcome& o) {
    if (o) return "found:" + o->label;
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ServiceError::Status>) return "status:" + e.message + ":" + std::to_string(e.status);
            else if constexpr (std::is_same_v<E, ServiceError::Incomplete>) return "incomplete";
            else if constexpr (std::is_same_v<E, ServiceError::Unreachable>) return "unreachable";
            else return "auth:" + e.text;
        },
        o.error().kind);
}

// Holds the gate, the switches that steer the ports and the lists that the ports fill. A question
// may run on another thread than the test body, which decides what needs an atomic or the mutex.
class Ask : public kavri::testing::AuthHarness {
protected:
    kavri::interaction::OperationGate gate;
    // Stands for whether the context is still current. It is atomic because a test clears it while
    // a question runs on another thread.
    std::atomic<bool> current{true};
    bool overlay = true;
    // Guards partials and rings, which are written while an answer streams in and may be polled
    // meanwhile. The outcomes are written without it and must be read only after the question has
    // returned.
    std::mutex mutex;
    std::vector<std::string> partials, rings, outcomes;
    std::vector<bool> gate_held;  // at each answer shown
    // Receives the timing lines. A file from tmpfile is removed when it is closed, so nothing is
    // left behind.
    std::FILE* errors = std::tmpfile();

    void TearDown() override {
        std::fclose(errors);
        AuthHarness::TearDown();
    }

    // The ports refer to the fixture and its gate, so they must not be used after it is gone.
    learning::AskPorts ports() {
        return {gate,
                [this](kavri::Target) -> asio::awaitable<std::expected<learning::Begun, std::string>> {
                    // Context id 7 can be followed through the question: it comes back in the
                    // answer and in rings such as "Save#7".
                    co_return learning::Begun{7, overlay};
                },
                [](kavri::Target, std::uint64_t, std::optional<learning::Hidden>)
                    -> asio::awaitable<std::expected<kavri::capture::Capture, std::string>> {
                    // The bytes 1, 2, 3 are "AQID" in base64, which the test of the request body
                    // looks for. The picture has half the screen's width and height, so mixing up
                    // the two sizes would show.
                    co_return kavri::capture::Capture{{1, 2, 3}, {}, kavri::Frame{{800, 600}, {0, 0}, {1600, 1200}, 0}, {0, 0, 1600, 1200}};
                },
                [](kavri::ScreenRect) {},
                [this](std::uint64_t) { return current.load(); },
                [this](const std::string& text) {
                    std::lock_guard lock(mutex);
                    partials.push_back(text);
                },
                [this](const kavri::wire::Early& e, const kavri::Frame&, kavri::ScreenRect, std::uint64_t id) {
                    std::lock_guard lock(mutex);
                    rings.push_back(e.highlight.label + "#" + std::to_string(id));
                },
                [this](std::string body, std::function<bool(std::string_view)> on_piece) {
                    // This port is not faked: the body goes through the harness's sign-in and over
                    // HTTP, and the reply through the stream reader.
                    return learning::ground_stream(auth(), std::move(body), std::move(on_piece));
                },
                [this](AskOutcome outcome, kavri::Frame, kavri::ScreenRect, std::uint64_t id)
                    -> asio::awaitable<std::expected<kavri::wire::Answer, std::string>> {
                    outcomes.push_back(describe(outcome));
                    gate_held.push_back(gate.busy());
                    // A failed outcome still returns an Answer, with ok false. A question
                    // therefore yields an error only when it is refused beforehand, while a
                    // service failure shows up in outcomes.
                    kavri::wire::Answer a;
                    a.ok = outcome.has_value();
                    a.context_id = id;
                    co_return a;
                },
                errors};
    }
    std::expected<kavri::wire::Answer, std::string> ask(learning::AskArgs args = {"Where is Save?"}) {
        auto p = ports();
        return run(learning::ask(p, std::move(args)));
    }
    std::string timing_lines() {
        // A stream opened for update must be repositioned between writing and reading, which the
        // rewind does besides going back to the start.
        std::rewind(errors);
        std::string out;
        // A line longer than the buffer comes in several parts, which the loop joins again.
        char buf[256];
        while (std::fgets(buf, sizeof buf, errors)) out += buf;
        return out;
    }
};

std::string line(const Json& j) { return j.dump() + "\n"; }

TEST_F(Ask, StreamsPartialsAnEarlyRingAndTheResultOverHttp) {
    // The over-long line is 20 MiB: time enough for it on a loaded machine.
    auth_state = make_auth([](kavri::auth::AuthSetup& s) { s.timeouts.question = 60s; });
    sign_in_with(session(3600));
    struct Case {
        const char* name;
        Answer answer;
        std::vector<std::string> partials;
        std::vector<std::string> rings;
        std::string outcome;
    };
    const Json ring = {{"type", "ring"}, {"highlight", {{"label", "Save"}, {"box", {1, 2, 3, 4}}}}, {"model_size", {100, 50}}};
    const Json done = {{"type", "done"}, {"result", kResult}};
    Answer full;
    // The done line is split after 20 bytes, with a pause between the halves, so the reader has to
    // hold the first half until the rest arrives.
    full.chunks = {{line({{"type", "say"}, {"text", "Look"}}), 0ms}, {line({{"type", "say"}, {"text", "ing"}}), 30ms},
                   {line(ring), 30ms}, {line(done).substr(0, 20), 30ms}, {line(done).substr(20), 30ms}};
    Answer no_lf;
    no_lf.chunks = {{done.dump(), 0ms}};
    Answer crlf;
    crlf.chunks = {{done.dump() + "\r\n", 0ms}};
    Answer cut;
    // The result is already complete when the connection breaks, yet the outcome has to be
    // "unreachable".
    cut.chunks = {{line(done), 0ms}, {"{\"type\":", 50ms}};
    cut.cut = true;
    Answer error_only;
    error_only.chunks = {{line({{"type", "error"}, {"detail", "Model busy."}}), 0ms}, {"junk\n[1]\n\n", 0ms}};
    // A line past the bound is skipped and the reading goes on: the result before it stands.
    Answer endless;
    const std::string filler(learning::kMaxStreamLine / 4, 'x');
    endless.chunks = {{line({{"type", "say"}, {"text", "Look"}}), 0ms}, {line(done), 0ms}, {"{\"type\":\"say\",\"text\":\"", 0ms}};
    // Five quarters of the bound push this one line past it. The next chunk closes the line and
    // adds a short say, which must still be delivered.
    for (int i = 0; i < 5; ++i) endless.chunks.push_back({filler, 0ms});
    endless.chunks.push_back({"\"}\n" + line({{"type", "say"}, {"text", "after"}}), 0ms});
    // One byte over the bound for error bodies, and blank, so no detail can be taken from it and
    // the general sentence with the status is expected.
    Answer long_error = Answer::text(503, std::string(kavri::service::kMaxErrorBody + 1, ' '));
    const Case cases[] = {
        {"full stream", full, {"Look", "ing"}, {"Save#7"}, "found:Save"},
        {"no final line feed", no_lf, {}, {}, "incomplete"},
        {"CR LF", crlf, {}, {}, "found:Save"},
        {"cut after done", cut, {}, {}, "unreachable"},
        {"error line", error_only, {}, {}, "status:Model busy.:502"},
        {"error status", Answer::json(503, {{"detail", "Down for a moment."}}), {}, {}, "status:Down for a moment.:503"},
        {"over-long line after done", endless, {"Look", "after"}, {}, "found:Save"},
        {"over-long error body", long_error, {}, {}, "status:The Kavri service could not do that (503).:503"},
    };
    // The rows share one fixture, so the lists are emptied before each question. The timing file
    // is not, and is read once after the loop.
    for (const auto& c : cases) {
        partials.clear();
        rings.clear();
        outcomes.clear();
        standin.script("POST", "/ground/stream", c.answer);
        auto got = ask();
        // This holds for the failing rows too, since their failure is in the recorded outcome and
        // not in the returned value.
        ASSERT_TRUE(got) << c.name << ": " << got.error();
        EXPECT_EQ(got->context_id, 7U);
        EXPECT_EQ(partials, c.partials) << c.name;
        EXPECT_EQ(rings, c.rings) << c.name;
        EXPECT_EQ(outcomes, std::vector<std::string>{c.outcome}) << c.name;
        EXPECT_FALSE(gate.busy());
    }
    const auto lines = timing_lines();
    EXPECT_NE(lines.find("ask timing: capture "), std::string::npos) << lines;
    EXPECT_NE(lines.find("s \u00b7 backend "), std::string::npos) << lines;
}

TEST_F(Ask, SendsTheQuestionBodyInItsOrder) {
    sign_in_with(session(3600));
    standin.script("POST", "/ground/stream", Answer::lines({{{"type", "done"}, {"result", kResult}}}));
    // An empty question without history or lesson: the target is sent as "", the history as [],
    // and the null lesson is left out altogether.
    ASSERT_TRUE(ask({"", {kavri::wire::TargetKind::display, 0}, {}, Json(nullptr)}));
    ASSERT_TRUE(ask({"Where?", {kavri::wire::TargetKind::display, 0}, {{"Earlier?", true, "Yes"}}, Json{{"course", "C"}}}));
    const auto sent = standin.requests("POST", "/ground/stream");
    ASSERT_EQ(sent.size(), 2U);
    // The bodies are compared as text, so key order and number form both count: picture sizes are
    // whole numbers, screen measures carry a decimal point.
    const std::string frame = R"("frame":{"image_size":[800,600],"screen_origin":[0.0,0.0],"screen_size":[1600.0,1200.0],"menu_bar_pt":0.0})";
    EXPECT_EQ(sent[0].body, R"({"image":"AQID","target":"","app":"the frontmost application",)" + frame + R"(,"history":[]})");
    EXPECT_EQ(sent[1].body, R"({"image":"AQID","target":"Where?","app":"the frontmost application",)" + frame +
                                R"(,"history":[{"target":"Earlier?","found":true,"result":"Yes"}],"lesson":{"course":"C"}})");
    EXPECT_EQ(sent[0].header("authorization"), "Bearer old-access");
}

TEST_F(Ask, PartialsStopOnceTheContextExpiresAndASecondAskIsRefused) {
    sign_in_with(session(3600));
    Answer slow;
    // "two" comes well after "one": the context expires between them, also on a loaded machine.
    slow.chunks = {{line({{"type", "say"}, {"text", "one"}}), 0ms}, {line({{"type", "say"}, {"text", "two"}}), 3s},
                   {line({{"type", "done"}, {"result", kResult}}), 0ms}};
    standin.script("POST", "/ground/stream", slow);
    // The launch policy forces a thread of its own. A deferred call would not start before get,
    // and the polling below would wait in vain.
    auto first = std::async(std::launch::async, [this] { return ask(); });
    const auto one_arrived = [this] {
        std::lock_guard lock(mutex);
        return !partials.empty();
    };
    // 600 rounds of 50 ms give the 30 s named in the message. The loop ends as soon as the first
    // partial is there.
    for (int i = 0; i < 600 && !one_arrived(); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(one_arrived()) << "the first partial within 30 s";
    // The first question is still waiting for its second chunk and holds the gate, so this one is
    // turned away.
    EXPECT_EQ(ask(), std::unexpected(std::string("Kavri is still finishing the previous request.")));
    current = false;
    // An expired context does not make the question fail; it merely silences the later partials.
    // Waiting for the thread here also allows partials to be read without the lock.
    ASSERT_TRUE(first.get());
    EXPECT_EQ(partials, std::vector<std::string>{"one"});
}

TEST_F(Ask, RefusesWithoutAnOverlayWindowAndSignedOutAnswersTheSentence) {
    overlay = false;
    EXPECT_EQ(ask(), std::unexpected(std::string("no overlay window")));
    EXPECT_FALSE(gate.busy());
    overlay = true;
    // With an overlay but no session the question runs on to the answer port. The single recorded
    // outcome also shows that the refused question before it never got that far.
    ASSERT_TRUE(ask());
    EXPECT_EQ(outcomes, std::vector<std::string>{"auth:Sign in to use Kavri."});
}

TEST(AskEntered, TakesTheGateBeforeBeginningAndRefusesAsTheQuestionDoes) {
    struct Case {
        const char* name;
        bool busy;
        std::expected<learning::Begun, std::string> begun;
        std::string refusal;
        // How often the begin function may run: not at all when the gate is already taken, since
        // beginning would disturb the interaction under way.
        int begins;
    };
    const Case cases[] = {
        {"gate busy", true, learning::Begun{7, true}, "Kavri is still finishing the previous request.", 0},
        {"begin refused", false, std::unexpected(std::string("The bar is not open.")), "The bar is not open.", 1},
        {"no overlay", false, learning::Begun{7, false}, "no overlay window", 1},
        {"entered", false, learning::Begun{7, true}, "", 1},
    };
    for (const auto& c : cases) {
        kavri::interaction::OperationGate gate;
        // Declared after the gate, so the guard is released before the gate it belongs to is
        // destroyed.
        std::optional<kavri::interaction::GateGuard> held;
        if (c.busy) held.emplace(*gate.try_enter());
        int begins = 0;
        auto entered = learning::enter_interaction(gate, [&] {
            ++begins;
            EXPECT_TRUE(gate.busy()) << c.name << ": the gate is taken before the interaction begins";
            return c.begun;
        });
        EXPECT_EQ(begins, c.begins) << c.name;
        if (c.refusal.empty()) {
            ASSERT_TRUE(entered) << c.name;
            EXPECT_EQ(entered->begun.context_id, 7U);
            EXPECT_TRUE(gate.busy()) << "the entered interaction holds the gate";
        } else {
            EXPECT_EQ(entered, std::unexpected(c.refusal)) << c.name;
            // Where the row holds the gate itself it must stay busy; where entering had taken it,
            // the refusal must have released it.
            EXPECT_EQ(gate.busy(), c.busy) << c.name << ": a refusal leaves the gate as it found it";
        }
    }
}

TEST_F(Ask, AnEnteredQuestionAsksAndLeavesTheGateWhenAnswered) {
    sign_in_with(session(3600));
    standin.script("POST", "/ground/stream", Answer::lines({{{"type", "done"}, {"result", kResult}}}));
    // Id 9 differs from the 7 that the fixture's begin port gives, so the answer shows that the
    // question used the interaction already entered and did not begin another.
    auto entered = learning::enter_interaction(gate, [] { return std::expected<learning::Begun, std::string>(learning::Begun{9, true}); });
    ASSERT_TRUE(entered);
    auto p = ports();
    const learning::AskArgs args{"Where is Save?"};
    auto answer = run(learning::ask(p, args, *entered));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->context_id, 9U);
    EXPECT_EQ(outcomes, std::vector<std::string>{"found:Save"});
    // The entered interaction is still in scope here, so this question can pass only if the first
    // one gave up the gate when it was answered.
    ASSERT_TRUE(ask());
    EXPECT_EQ(gate_held, (std::vector<bool>{true, true})) << "each question holds the gate until its answer is shown";
    EXPECT_FALSE(gate.busy());
}

}  // namespace
