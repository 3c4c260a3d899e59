#include "learning/step.hpp"

#include <gtest/gtest.h>

#include "fakes/auth_harness.hpp"
#include "learning/teach.hpp"
#include "wire/codec.hpp"

namespace {

using kavri::standin::Answer;
using kavri::wire::Json;
namespace learning = kavri::learning;

// A complete reply; the failure test removes one field from a copy to make it unreadable.
const Json kTeach = {{"step_count", 3},        {"current_step", 1}, {"say", "Click Save."}, {"highlights", Json::array()},
                     {"lesson_complete", false}, {"model_size", {100, 50}}, {"timing", {{"model_s", 1}, {"total_s", 2}}},
                     {"progress", {{"steps", Json::array()}}}};

class Step : public kavri::testing::AuthHarness {
protected:
    kavri::interaction::OperationGate gate;
    // Null stands for no saved progress and goes out as "progress":null.
    Json stored = nullptr;
    std::vector<std::string> shown;
    // An unnamed temporary file, opened for reading and writing, so a test can read back what the
    // step wrote. It disappears when closed.
    std::FILE* errors = std::tmpfile();
    void TearDown() override {
        std::fclose(errors);
        AuthHarness::TearDown();
    }
    // The lambdas capture this, so the ports must not outlive the fixture.
    learning::StepPorts ports() {
        return {gate,
                [](kavri::Target) -> asio::awaitable<std::expected<learning::Begun, std::string>> {
                    // The 4 is the id that must come back as the answer's context_id.
                    co_return learning::Begun{4, true};
                },
                [](kavri::Target, std::uint64_t, std::optional<learning::Hidden>)
                    -> asio::awaitable<std::expected<kavri::capture::Capture, std::string>> {
                    // The image is the single byte 9, which is CQ== in base64, and the 10 by 10
                    // frame supplies the numbers in the expected bodies.
                    co_return kavri::capture::Capture{{9}, {}, kavri::Frame{{10, 10}, {0, 0}, {10, 10}, 0}, {0, 0, 10, 10}};
                },
                [](kavri::ScreenRect) {},
                [this](const std::string&) { return stored; },
                [this](std::string body) { return learning::post_teach(auth(), std::move(body)); },
                [this](learning::TeachRes reply, std::string course, kavri::Frame, kavri::ScreenRect, std::uint64_t id)
                    -> asio::awaitable<std::expected<kavri::wire::Answer, std::string>> {
                    // Recording here lets a test tell whether a reply got as far as being shown.
                    shown.push_back(course + " " + reply.say);
                    kavri::wire::Answer a;
                    a.ok = true;
                    a.step = reply.current_step;
                    a.context_id = id;
                    co_return a;
                },
                errors};
    }
    std::expected<kavri::wire::Answer, std::string> step(learning::StepArgs args) {
        // Kept in a local so that the ports live until run has finished the coroutine.
        auto p = ports();
        return run(learning::step(p, std::move(args)));
    }
};

TEST_F(Step, SendsTheProgressAndHandsTheReplyOn) {
    sign_in_with(session(3600));
    standin.script("POST", "/teach", Answer::json(200, kTeach));
    auto first = step({"c 1", {}, std::nullopt});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->context_id, 4U);
    stored = Json{{"course_id", "c 1"}, {"steps", Json::array()}};
    // The 4 is the step's third argument and shows up as "at":4 at the end of the second body.
    ASSERT_TRUE(step({"c 1", {}, 4}));
    EXPECT_EQ(shown, (std::vector<std::string>{"c 1 Click Save.", "c 1 Click Save."}));
    const auto sent = standin.requests("POST", "/teach");
    ASSERT_EQ(sent.size(), 2U);
    const std::string frame = R"("frame":{"image_size":[10,10],"screen_origin":[0.0,0.0],"screen_size":[10.0,10.0],"menu_bar_pt":0.0})";
    // Compared as text, so key order and number format count too. An absent position leaves "at"
    // out altogether, while absent progress is still written as null.
    EXPECT_EQ(sent[0].body, R"({"image":"CQ==","course_id":"c 1","progress":null,)" + frame + "}");
    EXPECT_EQ(sent[1].body, R"({"image":"CQ==","course_id":"c 1","progress":{"course_id":"c 1","steps":[]},)" + frame + R"(,"at":4})");
}

TEST_F(Step, AFailedRequestAnswersOkFalse) {
    Json lacking = kTeach;
    // The status stays 200, so only reading the reply can fail.
    lacking.erase("model_size");
    struct Case {
        const char* name;
        std::optional<Answer> answer;  // none: signed out
        std::string say;
        std::string detail;
    };
    // The signed-out case must stay first: signing in lasts for the rest of the loop, so a later
    // row without an answer would no longer be signed out.
    const Case cases[] = {
        {"signed out", std::nullopt, "Sign in to use Kavri.", ""},
        {"status", Answer::json(503, {{"detail", "Busy."}}), "Busy.", "HTTP 503"},
        {"not a TeachRes", Answer::json(200, lacking), "Kavri returned an incomplete answer. Try again.", ""},
    };
    for (const auto& c : cases) {
        if (c.answer) {
            sign_in_with(session(3600));
            standin.script("POST", "/teach", *c.answer);
        }
        auto got = step({"c", {}, std::nullopt});
        // Even a failed request yields a value; the failure is told by ok, say and detail inside
        // it.
        ASSERT_TRUE(got) << c.name;
        EXPECT_FALSE(got->ok) << c.name;
        EXPECT_EQ(got->say, c.say) << c.name;
        EXPECT_EQ(got->detail, c.detail) << c.name;
        EXPECT_EQ(got->context_id, std::nullopt) << c.name;
        // Position 1 is just after the opening brace, so ok must be the first key of the written
        // answer.
        EXPECT_EQ(kavri::wire::to_text(*got).find(R"("ok":false,)"), 1U) << c.name;
    }
    EXPECT_TRUE(shown.empty());
    // Going back to the start is also what C requires between writing to a stream and reading from
    // it.
    std::rewind(errors);
    char buf[200];
    int lines = 0;
    while (std::fgets(buf, sizeof buf, errors)) lines += std::string(buf).rfind("step timing: capture ", 0) == 0;
    // One timing line for each of the three cases, the signed-out one included. A line longer than
    // the buffer arrives in parts, but only its first part has the prefix, so it still counts
    // once.
    EXPECT_EQ(lines, 3);
}

}  // namespace
