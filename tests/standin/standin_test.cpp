// The stand-in itself: scripted answers, recording, streaming and CORS, seen with plain libcurl.
#include "standin/standin.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace kavri::standin {
namespace {

// What one transfer left behind. `status` and `code` are independent: a connection cut in mid-body
// gives status 200 together with a curl error, and a transfer that got no answer leaves status at
// 0.
struct Got {
    long status = 0;
    std::string body;
    std::string headers;
    CURLcode code = CURLE_OK;
};

// Serves as both the body and the header callback, with the target string passed in `out`. libcurl
// takes a return value other than the number of bytes offered as a write error and aborts the
// transfer.
size_t append(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// Runs one blocking request. A non-null `post` makes it a POST, even when empty; `method` then
// replaces only the verb, so a PUT passes both and a DELETE passes a null `post`. libcurl does not
// copy the `post` bytes, so they must live until the call returns, which a temporary
// `dump().c_str()` in the argument list does.
Got fetch(const std::string& url, const std::vector<std::string>& headers = {}, const char* post = nullptr,
          const char* method = nullptr) {
    Got got;
    CURL* e = curl_easy_init();
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &append);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &got.body);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &append);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &got.headers);
    // Bounds the whole transfer, so a server that never finishes its answer fails the test instead
    // of hanging it.
    curl_easy_setopt(e, CURLOPT_TIMEOUT, 10L);
    if (post != nullptr) curl_easy_setopt(e, CURLOPT_POSTFIELDS, post);
    if (method != nullptr) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method);
    got.code = curl_easy_perform(e);
    // Read whether or not the transfer succeeded, because the cut-connection test needs the status
    // of a failed one.
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &got.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(e);
    return got;
}

// With exceptions off, a body that is not JSON gives a discarded value instead of throwing here.
nlohmann::json json_of(const Got& got) { return nlohmann::json::parse(got.body, nullptr, false); }

TEST(Standin, TheCourseShelfTakesAVideoToAPublishedCourse) {
    Standin s;
    const std::string b = s.base();
    EXPECT_EQ(json_of(fetch(b + "/storage/v1/object/recordings/user-1/take.mp4", {}, "video"))["Key"],
              "recordings/user-1/take.mp4");
    EXPECT_TRUE(json_of(fetch(b + "/courses/schema"))["schema"]["$defs"]["StepDoc"]["properties"].contains("at"));
    const auto prepared = json_of(fetch(b + "/create/prepare", {}, R"({"path":"user-1/take.mp4","mime":"video/mp4"})"));
    EXPECT_EQ(prepared["state"], "PROCESSING");
    // The ticket ties the steps together: prepare hands it out, and status and write send it back.
    const std::string ticket = prepared["ticket"];
    const auto ready = json_of(fetch(b + "/create/status", {}, nlohmann::json{{"ticket", ticket}}.dump().c_str()));
    EXPECT_EQ(ready, (nlohmann::json{{"state", "ACTIVE"}, {"ticket", ticket}}));

    const auto written = json_of(fetch(b + "/create/write", {}, nlohmann::json{{"ticket", ticket}}.dump().c_str()));
    const std::string id = written["course"]["id"];
    EXPECT_EQ(written["course"]["mine"], true);
    EXPECT_EQ(written["course"]["published"], false);
    // Fatal if it fails, because the edit below erases index 2 and then expects a step count of 2.
    ASSERT_EQ(written["doc"]["steps"].size(), 3u);
    for (const auto& step : written["doc"]["steps"]) EXPECT_TRUE(step["at"].is_number()) << "timed steps";

    // Gives the ids in the order of the answer, so the comparisons below check order too. The
    // scripted rule at the end of the test must spell this query exactly, including the limit.
    auto listed = [&](const char* show) {
        std::vector<std::string> ids;
        const auto answer = json_of(fetch(b + "/library?show=" + std::string(show) + "&limit=24"));
        for (const auto& c : answer["courses"]) ids.push_back(c["id"]);
        return ids;
    };
    EXPECT_EQ(listed("mine"), std::vector<std::string>{id});
    // "course-1" is on the shelf from the start, without this test having made it.
    EXPECT_EQ(listed("published"), std::vector<std::string>{"course-1"}) << "a draft is not on the shelf";

    nlohmann::json doc = written["doc"];
    doc["title"] = "Rename the sky layer";
    doc["steps"].erase(2);
    const auto saved = json_of(fetch(b + "/courses/" + id, {}, nlohmann::json{{"doc", doc}}.dump().c_str(), "PUT"));
    EXPECT_EQ(saved["course"]["title"], "Rename the sky layer");
    EXPECT_EQ(saved["course"]["step_count"], 2);
    EXPECT_EQ(json_of(fetch(b + "/courses/" + id))["doc"], doc);
    // A body without a `doc` is refused, not saved as an empty course.
    EXPECT_EQ(fetch(b + "/courses/" + id, {}, "{}", "PUT").status, 422);

    // The empty string, unlike a null pointer, still makes this a POST.
    EXPECT_EQ(json_of(fetch(b + "/courses/" + id + "/publish", {}, ""))["course"]["published"], true);
    // The newly published course is listed ahead of the one that was there before.
    EXPECT_EQ(listed("published"), (std::vector<std::string>{id, "course-1"}));
    EXPECT_EQ(json_of(fetch(b + "/courses/" + id + "/unpublish", {}, ""))["course"]["published"], false);
    EXPECT_EQ(fetch(b + "/courses/" + id, {}, nullptr, "DELETE").status, 204);
    EXPECT_TRUE(listed("mine").empty());

    // The shelf has no course of this user left, so the id can only come from the rule. The
    // innermost braces make an object and the next pair an array around it, which gives `listed` a
    // list of one course to walk.
    s.script("GET", "/library?show=mine&limit=24", Answer::json(200, {{"courses", {{{"id", "scripted"}}}}}));
    EXPECT_EQ(listed("mine"), std::vector<std::string>{"scripted"}) << "a scripted rule comes first";
}

TEST(Standin, DefaultsPointTheSignInHalfAtItself) {
    Standin s;
    auto got = fetch(s.base() + "/auth/config");
    EXPECT_EQ(got.status, 200);
    auto j = nlohmann::json::parse(got.body);
    EXPECT_EQ(j["supabase_url"], s.base());
    EXPECT_EQ(fetch(s.base() + "/nowhere").status, 404);
}

TEST(Standin, ScriptedAnswersComeInTurnAndTheLastRepeats) {
    Standin s;
    // Two answers for three requests: 400, then 200, then the 200 again.
    s.script("POST", "/auth/v1/token?grant_type=refresh_token",
             std::vector<Answer>{Answer::json(400, {{"error", "first"}}), Answer::json(200, {{"n", 2}})});
    s.script("GET", "/courses/*", Answer::json(200, {{"prefix", true}}));
    EXPECT_EQ(fetch(s.base() + "/auth/v1/token?grant_type=refresh_token", {}, "{}").status, 400);
    EXPECT_EQ(fetch(s.base() + "/auth/v1/token?grant_type=refresh_token", {}, "{}").status, 200);
    EXPECT_EQ(fetch(s.base() + "/auth/v1/token?grant_type=refresh_token", {}, "{}").body, R"({"n":2})");
    EXPECT_EQ(fetch(s.base() + "/courses/abc").body, R"({"prefix":true})");
    auto token = s.requests("POST", "/auth/v1/token?grant_type=refresh_token");
    ASSERT_EQ(token.size(), 3u);
    EXPECT_EQ(token[0].body, "{}");
}

TEST(Standin, RecordsHeadersAndAnswersCorsForThePagesOrigin) {
    Standin s;
    auto got = fetch(s.base() + "/health", {"Origin: kavri://localhost", "Authorization: Bearer t"});
    EXPECT_NE(got.headers.find("Access-Control-Allow-Origin: kavri://localhost"), std::string::npos);
    ASSERT_EQ(s.requests().size(), 1u);
    EXPECT_EQ(s.requests()[0].header("authorization"), "Bearer t");
    // A foreign origin must get no allow header at all, not one naming the page's origin.
    auto other = fetch(s.base() + "/health", {"Origin: https://evil.example"});
    EXPECT_EQ(other.headers.find("Access-Control-Allow-Origin"), std::string::npos);
}

TEST(Standin, StreamsChunksAndCanCutTheConnection) {
    Standin s;
    Answer streamed = Answer::lines({{{"type", "say"}}, {{"type", "done"}}}, 50ms);
    s.script("POST", "/ground/stream", streamed);
    auto got = fetch(s.base() + "/ground/stream", {}, "{}");
    EXPECT_EQ(got.code, CURLE_OK);
    EXPECT_EQ(got.body, "{\"type\":\"say\"}\n{\"type\":\"done\"}\n");
    // Scripting the same method and path again has to take over from the earlier rule, or the next
    // fetch would still end cleanly.
    streamed.cut = true;
    s.script("POST", "/ground/stream", streamed);
    auto cut = fetch(s.base() + "/ground/stream", {}, "{}");
    // The status came with the head, before the cut. The chunked body then lacks its closing
    // chunk, which curl reports as an error.
    EXPECT_NE(cut.code, CURLE_OK);
    EXPECT_EQ(cut.status, 200);
}

// The end-to-end tests share one fixed port; a second stand-in must fail to bind it, not share
// it and take half of the first one's connections.
TEST(Standin, ASecondStandinCannotTakeAHeldPort) {
    // Holds its port until the end of the test, so the second constructor meets a port in use.
    Standin first;
    EXPECT_THROW(Standin second(first.port()), std::runtime_error);
}

TEST(Standin, ControlPathsScriptAndReport) {
    Standin s;
    auto posted = fetch(s.base() + "/__standin/script", {},
                        R"([{"method":"GET","path":"/health","answers":[{"status":503,"json":{"detail":"down"}}]}])");
    EXPECT_EQ(posted.status, 204);
    EXPECT_EQ(fetch(s.base() + "/health").status, 503);
    auto log = nlohmann::json::parse(fetch(s.base() + "/__standin/requests").body);
    EXPECT_EQ(log.size(), 3u);  // the script post, the health probe, this request
}

}  // namespace
}  // namespace kavri::standin

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. It is passed to posix_spawn so that the child
// inherits the test's environment.
extern char** environ;

namespace kavri::standin {
namespace {

// Runs the real program with its stdout on a pipe, learns the free port from its first line, sends
// one request and ends it with a signal.
TEST(StandinProgram, PrintsItsPortServesAndStopsOnSigterm) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe's write end becomes the child's stdout; the child has no use for the read end.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // An array and not a pointer, because argv takes non-const strings. The macro must expand to a
    // string literal.
    char program[] = KAVRI_STANDIN_PROGRAM;
    char* argv[] = {program, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Reading blocks until the program prints its port, which it does after its server is
    // constructed and its signal handlers are set, so both the request and the SIGTERM below find
    // it ready. The limit of 16 characters leaves room for any port number.
    std::string line;
    char c = 0;
    while (line.size() < 16 && ::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    // atoi gives 0 for empty or non-numeric text, so a program that ended before printing a port
    // stops the test here.
    const int port = std::atoi(line.c_str());
    ASSERT_GT(port, 0) << line;
    auto got = fetch("http://127.0.0.1:" + line + "/auth/config");
    EXPECT_EQ(nlohmann::json::parse(got.body)["supabase_url"], "http://127.0.0.1:" + line);
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A normal exit with code 0 shows that the handler ended the main loop; death by the signal
    // itself would fail WIFEXITED.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace kavri::standin
