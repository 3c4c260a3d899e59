/*
 * Checks how an attempt at an instruction is judged: the stored observation supplies the picture
 * from before and the cue, a new capture supplies the picture from after, and the service compares
 * them. The ports record their calls in one list, so the tests can check the order of steps as
 * well as the result. Refusals that the stored observation alone can decide come before the first
 * port call. Whatever the outcome, an attempt that took the gate must leave it free.
 */
#include "learning/check_attempt.hpp"

#include <gtest/gtest.h>

#include "fakes/run_async.hpp"

namespace {

using kavri::Frame;
using kavri::Observation;
using kavri::learning::Checked;
using kavri::learning::CheckResult;
namespace learning = kavri::learning;

// The width is a parameter so that a capture can differ from the stored frame by a single unit,
// 801 against 800.
Frame frame(double w = 800) { return Frame{{800, 600}, {10, 20}, {w, 600}, 0}; }

// An observation that meets the conditions for a check, so each refusal row has to spoil only what
// it is about. The bytes 4, 5 appear in the request as "BAU=".
Observation full() {
    Observation o;
    o.frame = frame();
    o.scope = kavri::Target{kavri::wire::TargetKind::display, 0};
    o.image = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{4, 5});
    o.guidance = kavri::Guidance{std::nullopt, kavri::Cue{"Click Save", "why", "A dialog opens"}, "Save"};
    return o;
}

// One session with its gate and scripted port results. Tests change capture, verdict or
// clear_error before the check to make that step fail.
struct World {
    kavri::interaction::OperationGate gate;
    kavri::SessionState session;
    std::vector<std::string> calls;
    std::optional<std::string> clear_error;
    std::expected<kavri::capture::Capture, std::string> capture = kavri::capture::Capture{{1, 2, 3}, {}, frame(), {10, 20, 800, 600}};
    std::expected<Checked, std::string> verdict = Checked{learning::CheckStatus::confirmed, "Done.", "seen", "", {}, {8, 6}};
    std::string body;

    // Generation 5 is the id that check passes by default, and the bar must be open for the
    // observation to count as current. The lock ends with the constructor, before a check needs
    // the session.
    World(Observation o) {
        auto locked = session.lock();
        (*locked)->bar_open = true;
        (*locked)->generation = 5;
        (*locked)->observation = std::move(o);
    }

    learning::CheckPorts ports() {
        return {gate,
                [this](std::uint64_t id) { return kavri::session_snapshot(session, id); },
                [this](std::uint64_t) -> asio::awaitable<learning::Step> {
                    calls.push_back("clear");
                    if (clear_error) co_return std::unexpected(*clear_error);
                    co_return learning::Step{};
                },
                [this](std::chrono::milliseconds ms) -> asio::awaitable<void> {
                    // Records the pause without waiting, which keeps the tests fast and still lets
                    // them check its length and place.
                    calls.push_back("sleep " + std::to_string(ms.count()));
                    co_return;
                },
                [this](std::optional<kavri::WindowFacts>, kavri::Target) -> asio::awaitable<std::expected<kavri::capture::Capture, std::string>> {
                    calls.push_back("capture");
                    co_return capture;
                },
                [this](std::uint64_t) -> asio::awaitable<void> {
                    calls.push_back("show bar");
                    co_return;
                },
                [this](std::string b, kavri::service::http::CancelFlag) -> asio::awaitable<std::expected<Checked, std::string>> {
                    calls.push_back("post");
                    body = std::move(b);
                    co_return verdict;
                },
                [this](learning::CheckVerdict v) -> asio::awaitable<std::expected<CheckResult, std::string>> {
                    calls.push_back("result " + v.verdict.feedback);
                    // Id 6 instead of 5 shows that the answer carries the id given with the
                    // result, not the one asked about.
                    co_return CheckResult{v.verdict.status, v.verdict.feedback, v.verdict.evidence, v.verdict.next_hint, 6};
                }};
    }
    std::expected<CheckResult, std::string> check(std::uint64_t id = 5) {
        // The ports are a local that stays alive until the run has returned.
        auto p = ports();
        return kavri::testing::run_async(learning::check_attempt(p, id));
    }
};

TEST(CheckAttempt, SendsBothPicturesAndTheCueAndAnswersTheVerdict) {
    World w(full());
    auto got = w.check();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->context_id, 6U);
    EXPECT_EQ(got->feedback, "Done.");
    EXPECT_EQ(w.body, R"({"before_image":"BAU=","expected":"A dialog opens","frame":{"image_size":[800,600],)"
                      R"("menu_bar_pt":0.0,"screen_origin":[10.0,20.0],"screen_size":[800.0,600.0]},"image":"AQID",)"
                      R"("instruction":"Click Save","target_label":"Save"})");
    // The bar is shown twice: right after the capture, so it is back while the service is judging,
    // and again after the result.
    EXPECT_EQ(w.calls, (std::vector<std::string>{"clear", "sleep 180", "capture", "show bar", "post", "result Done.", "show bar"}));
    EXPECT_FALSE(w.gate.busy());
}

TEST(CheckAttempt, RefusalsInTheirOrder) {
    struct Case {
        const char* name;
        std::function<void(World&)> setup;
        std::string want;
        std::vector<std::string> calls;
    };
    // Wraps a change to the stored observation as a row's setup. The session is unlocked again
    // when the setup returns.
    auto with = [](std::function<void(Observation&)> change) {
        return [change](World& w) {
            auto locked = w.session.lock();
            change((*locked)->observation);
        };
    };
    // Some rows break several conditions to fix which one is reported: an empty observation names
    // the missing instruction, and one without image and scope names the missing starting point.
    // From the capture on, a failure still brings the bar back, whereas a failed clear stops
    // before the pause and shows nothing.
    const Case cases[] = {
        {"nothing at all", with([](Observation& o) { o = {}; }), learning::kNoInstruction, {}},
        {"blank expected", with([](Observation& o) { o.guidance->cue.expected = " \t "; }), learning::kNoVisibleResult, {}},
        {"no image", with([](Observation& o) { o.image.reset(); o.scope.reset(); }), learning::kNoStartingPoint, {}},
        {"no frame", with([](Observation& o) { o.frame.reset(); }), learning::kNoStartingPoint, {}},
        {"no scope", with([](Observation& o) { o.scope.reset(); }), learning::kNoScope, {}},
        {"expired", [](World& w) { (*w.session.lock())->bar_open = false; }, kavri::kObservationExpired, {}},
        {"clear fails", [](World& w) { w.clear_error = "no overlay"; }, "no overlay", {"clear"}},
        {"recapture fails", [](World& w) { w.capture = std::unexpected(std::string("that window has closed")); },
         "that window has closed", {"clear", "sleep 180", "capture", "show bar"}},
        {"moved by one pixel", [](World& w) { w.capture->frame = frame(801); }, learning::kTargetMoved,
         {"clear", "sleep 180", "capture", "show bar"}},
        {"service fails", [](World& w) { w.verdict = std::unexpected(std::string("Cannot reach the Kavri service.")); },
         "Cannot reach the Kavri service.", {"clear", "sleep 180", "capture", "show bar", "post", "show bar"}},
    };
    for (const auto& c : cases) {
        // A new world for each row, so that neither the changes nor the recorded calls carry over.
        World w(full());
        c.setup(w);
        auto got = w.check();
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error(), c.want) << c.name;
        EXPECT_EQ(w.calls, c.calls) << c.name;
        EXPECT_FALSE(w.gate.busy()) << c.name;
    }
}

TEST(CheckAttempt, ABusyGateRefusesAtOnce) {
    World w(full());
    // Held to the end of the test, so the gate found busy afterwards is this hold, which the
    // refused check must not release.
    auto held = w.gate.try_enter();
    ASSERT_TRUE(held);
    EXPECT_EQ(w.check(), std::unexpected(std::string(kavri::interaction::kGateBusy)));
    EXPECT_TRUE(w.calls.empty());
    EXPECT_TRUE(w.gate.busy());
}

}  // namespace
