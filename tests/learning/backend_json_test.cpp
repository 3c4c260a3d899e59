/*
 * Checks the posting of a JSON request to the service while the screen context it belongs to is
 * watched. The wait runs the request and asks a context check again and again; once the check
 * fails, its sentence becomes the result and the cancel flag lets the request be dropped. The
 * reply, or the sentence for a failure, counts only if the context is still current when it is
 * taken.
 */
#include "learning/backend_json.hpp"

#include <gtest/gtest.h>

#include "fakes/auth_harness.hpp"
#include "learning/records.hpp"

namespace {

using kavri::learning::Checked;
using kavri::standin::Answer;
using kavri::wire::Json;
namespace learning = kavri::learning;
using namespace std::chrono_literals;

const Json kChecked = {{"status", "confirmed"}, {"feedback", "Done."}, {"model_size", {10, 10}}};

class BackendJson : public kavri::testing::AuthHarness {
protected:
    // Set from another thread while the wait runs, hence atomic.
    std::atomic<bool> expired{false};
    learning::ContextCheck check = [this](std::uint64_t) -> std::expected<void, std::string> {
        if (expired) return std::unexpected(std::string("That screen observation has expired. Ask again before acting."));
        return {};
    };
    // The wait supplies the cancel flag and the request takes it over, which is how giving up
    // reaches the HTTP exchange.
    std::expected<Checked, std::string> wait() {
        return run(learning::wait_while_current<Checked>(check, 1, [this](kavri::service::http::CancelFlag cancel) {
            return learning::post_backend_json<Checked>(auth(), "/check-attempt", R"({"a":1})", std::move(cancel));
        }));
    }
};

TEST_F(BackendJson, AnswersTheReplyOrTheServiceSentence) {
    sign_in_with(session(3600));
    struct Case {
        Answer answer;
        std::string want;  // "ok" or the sentence
    };
    // A status of 200 is not enough: "maybe" is no known verdict, so that reply counts as
    // incomplete. For an error status the service's own detail is passed on.
    const Case cases[] = {
        {Answer::json(200, kChecked), "ok"},
        {Answer::json(200, {{"status", "maybe"}, {"feedback", "x"}, {"model_size", {1, 1}}}),
         "Kavri returned an incomplete answer. Try again."},
        {Answer::json(503, {{"detail", "Busy."}}), "Busy."},
    };
    for (const auto& c : cases) {
        standin.script("POST", "/check-attempt", c.answer);
        auto got = wait();
        EXPECT_EQ(got ? std::string("ok") : got.error(), c.want);
    }
    const auto sent = standin.requests("POST", "/check-attempt");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].body, R"({"a":1})");
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
}

TEST_F(BackendJson, GivesUpSoonAfterTheContextExpiresAndDropsTheConnection) {
    sign_in_with(session(3600));
    Answer slow = Answer::json(200, kChecked);
    // Far longer than the 300 ms before the dismissal and the 1 s bound together, so a wait that
    // ends in time cannot have ended through the reply.
    slow.delay = 3s;
    standin.script("POST", "/check-attempt", slow);
    std::chrono::steady_clock::time_point flipped;
    std::thread dismiss([&] {
        std::this_thread::sleep_for(300ms);
        // The time is stored before the flag is set, so a wait that ended because of the flag
        // finds it already written.
        flipped = std::chrono::steady_clock::now();
        expired = true;
    });
    auto got = wait();
    const auto noticed = std::chrono::steady_clock::now() - flipped;
    dismiss.join();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "That screen observation has expired. Ask again before acting.");
    std::printf("gave up %lld ms after the dismiss\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(noticed).count()));
    EXPECT_LT(noticed, 1s);  // a sanity bound; the period is 100 ms

    // The dropped exchange's connection is not reused: the next request opens a new one.
    expired = false;
    standin.script("POST", "/check-attempt", Answer::json(200, kChecked));
    // Counted after the cancelled exchange, so the difference belongs to the next request alone.
    const auto before = standin.connections();
    EXPECT_TRUE(wait());
    EXPECT_EQ(standin.connections(), before + 1);
}

TEST_F(BackendJson, AReplyForAnExpiredContextIsDiscarded) {
    sign_in_with(session(3600));
    standin.script("POST", "/check-attempt", Answer::json(200, kChecked));
    int calls = 0;
    learning::ContextCheck flips = [&](std::uint64_t) -> std::expected<void, std::string> {
        // Current while the request runs, expired by the time its reply is taken.
        if (++calls > 1 && standin.count("POST", "/check-attempt") > 0) return std::unexpected(std::string("gone"));
        return {};
    };
    auto got = run(learning::wait_while_current<Checked>(flips, 1, [this](kavri::service::http::CancelFlag cancel) {
        return learning::post_backend_json<Checked>(auth(), "/check-attempt", "{}", std::move(cancel));
    }));
    EXPECT_EQ(got, std::unexpected(std::string("gone")));
}

}  // namespace
