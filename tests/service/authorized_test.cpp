// The bearer token and the error rule of requests to the Kavri service, the course list and the
// health probe.
#include "auth/auth.hpp"
#include "fakes/auth_harness.hpp"
#include "service/authorized.hpp"
#include "service/backend.hpp"
#include "service/courses.hpp"

namespace kavri::service {
namespace {

using namespace std::chrono_literals;
using standin::Answer;
using testing::AuthHarness;

class Authorized : public AuthHarness {};

TEST_F(Authorized, FailedAnswersFollowTheServiceErrorRule) {
    struct Case {
        Answer answer;
        std::string text;
        // Empty for a 401, whose message stands alone; otherwise the HTTP status, or the address
        // that gave no answer.
        std::string status_line;
        // Drives two checks: whether the stored session is gone and whether one event was sent.
        bool signs_out;
    };
    // The 5 s delay outlasts the request's 1 s time-out, so the 200 never arrives. With no status
    // to show, the status line names the base address instead.
    Answer silent = Answer::json(200, {});
    silent.delay = 5s;
    // A detail is shown only when it is a string and the status allows it: 404 and 429 show
    // theirs, while the 500 and 403 rows have one and still get the general text with their
    // number. An empty string counts as a detail, so that 404 yields an empty message, but a list
    // (422) or a number (503) does not. A 304 is a failure too.
    const Case cases[] = {
        {Answer::json(401, {{"detail", "Token revoked."}}), "Token revoked.", "", true},
        {Answer::text(401, ""), "Your session has expired. Please sign in again.", "", true},
        {Answer::json(404, {{"detail", "No such course."}}), "No such course.", "HTTP 404", false},
        {Answer::json(404, {{"detail", ""}}), "", "HTTP 404", false},
        {Answer::json(422, {{"detail", {{{"loc", "body"}}}}}), "The Kavri service could not do that (422).", "HTTP 422", false},
        {Answer::json(429, {{"detail", "Slow down."}}), "Slow down.", "HTTP 429", false},
        {Answer::json(503, {{"detail", 5}}), "The Kavri service could not do that (503).", "HTTP 503", false},
        {Answer::json(500, {{"detail", "secret stack"}}), "The Kavri service could not do that (500).", "HTTP 500", false},
        {Answer::json(403, {{"detail", "Forbidden."}}), "The Kavri service could not do that (403).", "HTTP 403", false},
        {Answer::text(304, ""), "The Kavri service could not do that (304).", "HTTP 304", false},
        {silent, "Cannot reach the Kavri service.", "no answer from " + standin.base(), false},
    };
    for (const auto& c : cases) {
        // Needed in each row: a 401 row removes the session, and the next request would then end
        // in the sign-in message without reaching its scripted answer.
        sign_in_with(session(3600, "tok"));
        standin.script("GET", "/library?limit=100", c.answer);
        auto r = run(authorized_request(auth(), backend_request("GET", "/library?limit=100", 1s)));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(service_error_text(r.error()), c.text) << c.answer.status;
        EXPECT_EQ(service_error_status(r.error()), c.status_line) << c.answer.status;
        EXPECT_EQ(!load_session(auth()).has_value(), c.signs_out) << c.answer.status;
        const auto seen = events();
        // The count is per row. The third row expects 0 after two rows that sent one event each,
        // so earlier events must not show up again here.
        EXPECT_EQ(seen.size(), c.signs_out ? 1u : 0u);
        // The size check above does not stop the test, so an empty list has to be ruled out before
        // the first element is read.
        if (c.signs_out && !seen.empty()) {
            EXPECT_EQ(seen[0].payload, "null");
        }
    }
    for (const auto& r : standin.requests("GET", "/library")) EXPECT_EQ(r.header("authorization"), "Bearer tok");
}

// Reading stops at the bound. A success reaches its caller cut there and marked so (the caller
// calls it incomplete); a failed status is judged as one without a detail, a 503 whose detail
// stands at the start included. The request's time-out leaves room for 17 MiB to arrive on a
// busy machine, so what ends each read is the bound, and the bytes and the mark show it.
TEST_F(Authorized, ReadingStopsAtTheBound) {
    struct Case {
        // Labels a failed check, since these bodies are far too long to print.
        const char* name;
        Answer answer;
        bool success;
        std::optional<std::string> body_error;  // of a success
        std::string text;                        // of a failure
        std::string status_line;
        bool signs_out;
    };
    // 17 pieces of 1,048,576 bytes, 17,825,792 in all, sent without pauses. No single piece
    // reaches that size, so the bound has to be counted across pieces.
    Answer streamed = Answer::text(200, "");
    for (int i = 0; i < 17; ++i) streamed.chunks.push_back({std::string(1u << 20, 'x'), 0ms});
    const std::string over(kBodyOverBound);
    // The first and third rows both hand over kMaxAnswerBody bytes, and only the mark tells a cut
    // body from one that just fits. Failed statuses have their own bound, kMaxErrorBody. In the
    // 503 row the pad alone fills that bound, so the detail pushes the body over it. The 401 row
    // still signs out, because the status decides that and not the body.
    const Case cases[] = {
        {"one byte over", Answer::text(200, std::string(kMaxAnswerBody + 1, 'x')), true, over, "", "", false},
        {"over in pieces", streamed, true, over, "", "", false},
        {"at the bound", Answer::text(200, std::string(kMaxAnswerBody, 'x')), true, std::nullopt, "", "", false},
        {"500 over", Answer::text(500, std::string(kMaxErrorBody + 1, 'x')), false, std::nullopt,
         "The Kavri service could not do that (500).", "HTTP 500", false},
        {"503 with a detail, over", Answer::json(503, {{"detail", "Down."}, {"pad", std::string(kMaxErrorBody, 'x')}}),
         false, std::nullopt, "The Kavri service could not do that (503).", "HTTP 503", false},
        {"401 over", Answer::text(401, std::string(kMaxErrorBody + 1, 'x')), false, std::nullopt,
         "Your session has expired. Please sign in again.", "", true},
    };
    for (const auto& c : cases) {
        sign_in_with(session(3600, "tok"));
        standin.script("GET", "/library?limit=100", c.answer);
        auto r = run(authorized_request(auth(), backend_request("GET", "/library?limit=100", 60s)));
        // Stops here on a mismatch, so the branch below always fits the row. The error text is
        // built only when there is an error to read.
        ASSERT_EQ(r.has_value(), c.success) << c.name << ": " << (r ? "" : service_error_text(r.error()));
        if (r) {
            EXPECT_EQ(r->head.status, 200) << c.name;
            // Holds for the rows over the bound as well: the body is cut at the exact byte, not at
            // the end of the piece that crossed it.
            EXPECT_EQ(r->body.size(), kMaxAnswerBody) << c.name;
            EXPECT_EQ(r->body_error, c.body_error) << c.name;
        } else {
            EXPECT_EQ(service_error_text(r.error()), c.text) << c.name;
            EXPECT_EQ(service_error_status(r.error()), c.status_line) << c.name;
        }
        EXPECT_EQ(!load_session(auth()).has_value(), c.signs_out) << c.name;
    }
}

TEST_F(Authorized, SignedOutNothingIsSent) {
    auto r = run(authorized_request(auth(), backend_request("GET", "/library?limit=100", 1s)));
    EXPECT_EQ(service_error_text(r.error()), "Sign in to use Kavri.");
    EXPECT_EQ(service_error_status(r.error()), "");
    // Looks at the whole log, not one path, so a token refresh would be noticed as well.
    EXPECT_TRUE(standin.requests().empty());
}

TEST_F(Authorized, ATokenNeverTravelsOverPlainHttpToAnotherHost) {
    sign_in_with(session(3600, "tok"));
    ::setenv("KAVRI_BACKEND", "http://kavri.invalid", 1);
    // The address is read when backend_request builds the URL, so the variable has to be set
    // before this line. The refusal reads like a service that does not answer, and the status line
    // names the address in use.
    auto r = run(authorized_request(auth(), backend_request("GET", "/library?limit=100", 1s)));
    EXPECT_EQ(service_error_text(r.error()), "Cannot reach the Kavri service.");
    EXPECT_EQ(service_error_status(r.error()), "no answer from http://kavri.invalid");
    // A request that got no answer says nothing about the token, so the session stays.
    EXPECT_TRUE(load_session(auth()).has_value());
}

TEST_F(Authorized, ConcurrentStaleRequestsShareOneRefreshAndCarryTheNewToken) {
    // A session made with 30 is refreshed before use; those made with 3600 in the other tests are
    // sent as they are.
    sign_in_with(session(30));
    Answer slow = token_answer("fresh");
    // Holds the refresh open for 300 ms so that the three calls overlap in it. The calls' 2 s
    // time-out leaves room for that wait.
    slow.delay = 300ms;
    standin.script("POST", "/auth/v1/token?grant_type=refresh_token", slow);
    std::vector<std::future<bool>> calls;
    for (int i = 0; i < 3; ++i)
        calls.push_back(std::async(std::launch::async, [this] {
            return run(authorized_request(auth(), backend_request("GET", "/library?limit=100", 2s))).has_value();
        }));
    // get() waits for each call to end, so the log read below is complete.
    for (auto& c : calls) EXPECT_TRUE(c.get());
    EXPECT_EQ(standin.count("POST", "/auth/v1/token?grant_type=refresh_token"), 1u);
    // The path without its query finds the requests sent with ?limit=100.
    auto sent = standin.requests("GET", "/library");
    ASSERT_EQ(sent.size(), 3u);
    for (const auto& r : sent) EXPECT_EQ(r.header("authorization"), "Bearer fresh");
}

TEST_F(Authorized, ALate401DoesNotSignOutASessionStoredSince) {
    sign_in_with(session(3600, "old"));
    Answer late = Answer::json(401, {{"detail", "Old token."}});
    // Timeline: the request leaves with "old", "newer" is stored at about 150 ms, and the 401
    // arrives at about 400 ms. The pause below must be long enough for the request to have taken
    // its token and short enough to end before the answer.
    late.delay = 400ms;
    standin.script("GET", "/library?limit=100", late);
    auto call = std::async(std::launch::async,
                           [this] { return run(authorized_request(auth(), backend_request("GET", "/library?limit=100", 2s))); });
    std::this_thread::sleep_for(150ms);
    store_session(auth(), session(3600, "newer"));
    // The caller still gets the text of its own 401; only the sign-out is held back, because the
    // stored session is no longer the one that was rejected.
    EXPECT_EQ(service_error_text(call.get().error()), "Old token.");
    ASSERT_TRUE(load_session(auth()).has_value());
    EXPECT_EQ(load_session(auth())->access_token, "newer");
}

TEST_F(Authorized, ASuccessfulStreamReachesTheCallerPieceByPiece) {
    sign_in_with(session(3600));
    standin.script("POST", "/ground/stream", Answer::lines({{{"type", "say"}}, {{"type", "done"}}}, 50ms));
    std::string streamed;
    http::Handlers handlers;
    // Appends to a local by reference, which works because run() returns only after the request
    // has ended.
    handlers.on_chunk = [&](std::string_view chunk) { streamed.append(chunk); return true; };
    auto request = backend_request("POST", "/ground/stream", 2s);
    attach_json(request, "{}");
    auto r = run(authorized_request(auth(), std::move(request), handlers));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(streamed, "{\"type\":\"say\"}\n{\"type\":\"done\"}\n");
    EXPECT_FALSE(r->body_error.has_value());
}

class Courses : public AuthHarness {};

TEST_F(Courses, ListsTheLibraryAsCourseCardsInOrder) {
    sign_in_with(session(3600));
    // A course may come as an object or as an array in the order id, title, app, summary,
    // step_count. Unknown keys such as level are dropped, and so is an incoming goal. The last
    // count, 4294967295, is the largest 32-bit unsigned value and must come through unchanged.
    standin.script("GET", "/library?limit=100",
                   Answer::json(200, {{"courses",
                                       {{{"id", "b"}, {"title", "B"}, {"app", "X"}, {"summary", "Sum"}, {"step_count", 2}, {"level", 1}},
                                        {"a", "A", "Y", "", 0},
                                        {{"id", "c"}, {"title", "C"}, {"app", "Z"}, {"goal", "ignored"}, {"step_count", 4294967295u}}}}}));
    auto cards = run(courses(auth()));
    ASSERT_TRUE(cards.has_value()) << cards.error();
    // The summary fills both goal and description, and a missing one leaves both empty. The order
    // b, a, c is the service's own, not a sorted one.
    EXPECT_EQ(write_courses(*cards),
              R"([{"id":"b","title":"B","app":"X","goal":"Sum","description":"Sum","step_count":2},)"
              R"({"id":"a","title":"A","app":"Y","goal":"","description":"","step_count":0},)"
              R"({"id":"c","title":"C","app":"Z","goal":"","description":"","step_count":4294967295}])");
    // An empty list is a valid page, unlike an answer without the courses key, which the next test
    // rejects.
    standin.script("GET", "/library?limit=100", Answer::json(200, {{"courses", nlohmann::json::array()}}));
    EXPECT_EQ(write_courses(*run(courses(auth()))), "[]");
}

TEST_F(Courses, AnAnswerThatIsNotAPageIsIncomplete) {
    sign_in_with(session(3600));
    Answer trickle;
    // The joined text would be a valid empty page, but its end comes after 3 s, past the time-out
    // that courses() sets itself.
    trickle.chunks = {{"{\"courses\":[", 0ms}, {"]}", 3s}};
    // In order: no step_count, a null summary (leaving it out is allowed), a negative count, a
    // repeated id, no courses key, and a body that arrives too late. The repeated key is given as
    // raw text because a JSON object value cannot hold the same key twice.
    const Answer cases[] = {
        Answer::json(200, {{"courses", {{{"id", "a"}, {"title", "A"}, {"app", "Y"}}}}}),
        Answer::json(200, {{"courses", {{{"id", "a"}, {"title", "A"}, {"app", "Y"}, {"summary", nullptr}, {"step_count", 1}}}}}),
        Answer::json(200, {{"courses", {{{"id", "a"}, {"title", "A"}, {"app", "Y"}, {"step_count", -1}}}}}),
        Answer::text(200, R"({"courses":[{"id":"a","id":"b","title":"A","app":"Y","step_count":1}]})"),
        Answer::json(200, {{"items", nlohmann::json::array()}}),
        trickle,
    };
    for (const auto& a : cases) {
        // Scripting the same path again replaces the previous row's answer.
        standin.script("GET", "/library?limit=100", a);
        EXPECT_EQ(run(courses(auth())).error(), "Kavri returned an incomplete answer. Try again.") << a.body;
    }
}

class Health : public AuthHarness {};

TEST_F(Health, ReturnsTheRecordWhateverTheStatusWithoutAToken) {
    // Signed in on purpose, so that a token exists which the probe could have sent.
    sign_in_with(session(3600));
    standin.script("GET", "/health", Answer::json(500, {{"prompt_version", "p7"}, {"model", "m"}, {"ok", false}, {"x", 1}}));
    auto health = run(service_health(auth()));
    ASSERT_TRUE(health.has_value()) << health.error();
    // The record is written in a fixed order whatever the order received, and the unknown x is
    // dropped. The 500 does not matter as long as the body holds the record.
    EXPECT_EQ(write_health(*health), R"({"ok":false,"model":"m","prompt_version":"p7"})");
    EXPECT_FALSE(standin.requests("GET", "/health").at(0).header("authorization").has_value());
}

TEST_F(Health, FailuresAreTheClientsOwnTexts) {
    // The message is about the body, not the 404: the probe judges what it can decode and not the
    // status.
    standin.script("GET", "/health", Answer::text(404, "<html>Not here</html>", "text/html"));
    EXPECT_EQ(run(service_health(auth())).error(), "error decoding response body");
    // Valid JSON, but a two-element array with nothing for prompt_version.
    standin.script("GET", "/health", Answer::json(200, {true, "m"}));
    EXPECT_EQ(run(service_health(auth())).error(), "error decoding response body");
    Answer silent = Answer::json(200, {});
    silent.delay = 5s;
    standin.script("GET", "/health", silent);
    auto late = run(service_health(auth()));
    // Only the start of the text is fixed; what follows gives the cause and is not compared.
    EXPECT_TRUE(late.error().starts_with("error sending request: ")) << late.error();
}

TEST_F(Health, EachProbeUsesAFreshConnectionAndTheBaseUntrimmed) {
    ::setenv("KAVRI_BACKEND", (standin.base() + "/").c_str(), 1);
    (void)run(service_health(auth()));
    (void)run(service_health(auth()));
    // The base ends in a slash and the path begins with one. Both are kept, which gives //health.
    EXPECT_EQ(standin.count("GET", "//health"), 2u);
    EXPECT_EQ(standin.connections(), 2u);
}

}  // namespace
}  // namespace kavri::service
