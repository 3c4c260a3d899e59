// The HTTP client against the stand-in: time-outs, streaming, connection reuse, refusals.
#include "fakes/run_async.hpp"
#include "service/backend.hpp"
#include "service/http.hpp"
#include "standin/standin.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace kavri::service::http {
namespace {

using namespace std::chrono_literals;
using standin::Answer;
using standin::Standin;
using testing::run_async;

Request get(const std::string& url, std::chrono::milliseconds timeout = 5s) {
    Request r;
    r.url = url;
    r.timeout = timeout;
    return r;
}

TEST(HttpClient, ReadsStatusHeadersAndBody) {
    Standin s;
    Answer a = Answer::json(201, {{"x", 1}});
    a.headers.push_back({"X-Extra", "yes"});
    s.script("GET", "/thing", a);
    Client client;
    auto result = run_async(client.send(get(s.base() + "/thing")));
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_EQ(result->head.status, 201);
    // The header was scripted as X-Extra, so its case does not matter to the lookup.
    EXPECT_EQ(result->head.header("x-extra"), "yes");
    EXPECT_EQ(result->body, R"({"x":1})");
}

TEST(HttpClient, SendsMethodHeadersAndBodyAsGiven) {
    Standin s;
    Client client;
    Request r = get(s.base() + "/teach");
    r.method = "POST";
    r.headers.push_back({"Authorization", "Bearer abc"});
    attach_json(r, R"({"a":1})");
    // Any HTTP answer counts as a result, so this path needs no script.
    ASSERT_TRUE(run_async(client.send(r)).has_value());
    auto seen = s.requests("POST", "/teach");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, R"({"a":1})");
    EXPECT_EQ(seen[0].header("authorization"), "Bearer abc");
    // The test never sets this header; attach_json adds it along with the body.
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    // libcurl can add Expect: 100-continue to a request with a body and hold the body back until
    // the server replies. The client must not send it.
    EXPECT_FALSE(seen[0].header("expect").has_value());
}

TEST(HttpClient, NoHeadWithinTheTimeoutIsNotSent) {
    Standin s;
    Answer slow = Answer::json(200, {});
    slow.delay = 3s;
    s.script("GET", "/library", slow);
    Client client;
    auto start = std::chrono::steady_clock::now();
    auto result = run_async(client.send(get(s.base() + "/library", 300ms)));
    ASSERT_FALSE(result.has_value());
    // NotSent also covers a request that did reach the server: what counts is that no head came
    // back in time.
    EXPECT_EQ(result.error().failure, Failure::NotSent);
    // 2 s lies between the 300 ms time-out and the 3 s delay, so passing shows that the time-out
    // ended the call and not the answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(HttpClient, ABodyThatTricklesPastTheTimeoutFailsWhileReading) {
    Standin s;
    Answer trickle;
    // The 600 ms limit falls after the second piece and before the third. The time-out therefore
    // covers the whole exchange, and pieces that keep arriving do not extend it.
    trickle.chunks = {{"{\"courses\":", 0ms}, {"[", 200ms}, {"]}", 2s}};
    s.script("GET", "/library", trickle);
    Client client;
    auto result = run_async(client.send(get(s.base() + "/library", 600ms)));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().failure, Failure::BodyFailed);
    // The status had already arrived, so the error carries it. This is what sets a failed body
    // apart from a request without an answer.
    ASSERT_TRUE(result.error().head.has_value());
    EXPECT_EQ(result.error().head->status, 200);
}

TEST(HttpClient, StreamsChunksToTheCallerAsTheyArrive) {
    Standin s;
    s.script("POST", "/ground/stream", Answer::lines({{{"n", 1}}, {{"n", 2}}}, 100ms));
    Client client;
    std::vector<std::string> chunks;
    long status = 0;
    Handlers h;
    h.on_head = [&](const Head& head) { status = head.status; return true; };
    // Copies each piece, because the view is only lent for the length of the call.
    h.on_chunk = [&](std::string_view c) { chunks.emplace_back(c); return true; };
    Request r = get(s.base() + "/ground/stream");
    r.method = "POST";
    auto result = run_async(client.send(r, h));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(status, 200);
    // Pieces given to on_chunk are not collected a second time, so the body stays empty.
    EXPECT_TRUE(result->body.empty());
    std::string joined;
    for (auto& c : chunks) joined += c;
    EXPECT_EQ(joined, "{\"n\":1}\n{\"n\":2}\n");
    // The pause of 100 ms separates the two lines, so a client that gathered the whole body first
    // would give one piece. More than two are allowed, since the transport may split a line.
    EXPECT_GE(chunks.size(), 2u);
}

TEST(HttpClient, ACutStreamIsABodyFailure) {
    Standin s;
    Answer a = Answer::lines({{{"n", 1}}});
    // Ends the connection before the body is complete. The head has arrived by then, so the
    // failure is BodyFailed and not NotSent.
    a.cut = true;
    s.script("POST", "/ground/stream", a);
    Client client;
    Request r = get(s.base() + "/ground/stream");
    r.method = "POST";
    auto result = run_async(client.send(r));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().failure, Failure::BodyFailed);
}

TEST(HttpClient, ACallerCanDropARequestInFlight) {
    Standin s;
    Answer slow;
    slow.chunks = {{"a", 0ms}, {"b", 5s}};
    s.script("GET", "/slow", slow);
    Client client;
    // Shared ownership, so that the flag can be held by the test and by a running request alike.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    Handlers h;
    // Set from inside the first piece, when the request is certainly in flight. Returning true
    // makes the flag, and not the handler's result, the thing that ends the transfer.
    h.on_chunk = [&](std::string_view) { cancel->store(true); return true; };
    auto start = std::chrono::steady_clock::now();
    auto result = run_async(client.send(get(s.base() + "/slow", 10s), h, cancel));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().failure, Failure::Cancelled);
    // Well below the 5 s until the second piece and the 10 s time-out, so neither of them ended
    // the call.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(HttpClient, SequentialRequestsShareOneConnectionUnlessFresh) {
    Standin s;
    Client client;
    ASSERT_TRUE(run_async(client.send(get(s.base() + "/health"))).has_value());
    ASSERT_TRUE(run_async(client.send(get(s.base() + "/health"))).has_value());
    EXPECT_EQ(s.connections(), 1u);

    // A second server starts its connection count at zero, while the client stays the same one
    // that has just reused a connection.
    Standin fresh;
    Request r = get(fresh.base() + "/health");
    r.fresh_connection = true;
    ASSERT_TRUE(run_async(client.send(r)).has_value());
    ASSERT_TRUE(run_async(client.send(r)).has_value());
    EXPECT_EQ(fresh.connections(), 2u);
}

TEST(HttpClient, SecretsAreRefusedOverPlainHttpExceptToLoopback) {
    Client client;
    Request r = get("http://kavri.invalid/auth/v1/token");
    r.method = "POST";
    r.carries_secret = true;
    auto refused = run_async(client.send(r));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().failure, Failure::NotSent);
    EXPECT_EQ(refused.error().text, "credentials are sent over https only");

    Standin s;
    // The same request with the flag still set: only the host changed, and plain HTTP to loopback
    // is accepted.
    r.url = s.base() + "/auth/v1/token";
    EXPECT_TRUE(run_async(client.send(r)).has_value());
}

TEST(HttpClient, LoopbackMeansANumericLoopbackAddressNotANameThatLooksLikeOne) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"127.0.0.1", true},          {"127.255.0.9", true},        {"localhost", true},
        {"::1", true},                {"[::1]", true},              {"127.0.0.1.example.com", false},
        {"127.attacker.test", false}, {"128.0.0.1", false},         {"", false},
        {"1270.0.0.1", false},
    };
    for (const auto& [host, loopback] : cases) EXPECT_EQ(is_loopback_host(host), loopback) << host;
}

TEST(HttpClient, PlainHttpOnlyToThisMachineAsLibcurlReadsTheAddress) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://updates.example.com/k.run", true},
        {"HTTPS://updates.example.com/k.run", true},
        {"http://127.0.0.1:8080/k.run", true},
        {"http://user:pw@127.0.0.1/k.run", true},
        {"http://localhost/k.run", true},
        {"http://LocalHost/k.run", true},
        {"http://[::1]:8080/k.run", true},
        {"http://0x7f000001/k.run", true},  // libcurl connects to 127.0.0.1
        {"127.0.0.1:8080/k.run", true},     // libcurl guesses http
        {"http://127.0.0.1:1@192.0.2.2:8080/k.run", false},
        {"http://127.0.0.1@192.0.2.2/k.run", false},
        {"http://[::1]@192.0.2.2/k.run", false},
        {"http://192.0.2.2/k.run?from=127.0.0.1", false},
        {"http://192.0.2.2#@127.0.0.1/", false},
        {"http://127.0.0.1.example.com/k.run", false},
        {"http://0.0.0.0:8080/k.run", false},
        {"http://[::ffff:127.0.0.1]/k.run", false},
        {"http://updates.example.com/k.run", false},
        {"ftp://127.0.0.1/k.run", false},
        {"file:///tmp/k.run", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& [url, allowed] : cases) EXPECT_EQ(https_or_loopback(url), allowed) << url;
    EXPECT_EQ(parse_address("http://127.0.0.1:1@192.0.2.2:8080/k.run")->host, "192.0.2.2");

    // The same rule as a flag on a request: it is refused with its own text, which differs from
    // the one for carries_secret.
    Client client;
    Request r = get("http://127.0.0.1:1@192.0.2.2:9/pkg");
    r.https_or_loopback = true;
    auto refused = run_async(client.send(r));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().failure, Failure::NotSent);
    EXPECT_EQ(refused.error().text, "plain http is used only on this machine");
}

TEST(HttpClient, RedirectsAreFollowedOnLoopbackButNotDownToPlainHttp) {
    Standin target;
    Standin s;
    // Scripts a 302 on the first server; the location is passed through as given, absolute or
    // relative.
    const auto redirect = [&s](const std::string& path, const std::string& location) {
        Answer moved = Answer::text(302, "");
        moved.headers.push_back({"Location", location});
        s.script("GET", path, moved);
    };
    redirect("/old", target.base() + "/health");
    // A location without a host is resolved against the server that sent it, so this hop must show
    // up in the log of s and not of target.
    redirect("/here", "/health");
    Client client;
    auto followed = run_async(client.send(get(s.base() + "/old")));
    ASSERT_TRUE(followed.has_value());
    EXPECT_EQ(followed->head.status, 200);
    EXPECT_EQ(target.count("GET", "/health"), 1u);
    auto relative = run_async(client.send(get(s.base() + "/here")));
    ASSERT_TRUE(relative.has_value());
    EXPECT_EQ(s.count("GET", "/health"), 1u);

    // 0.0.0.0 is not a loopback address, yet a connection to it stays on this machine and would
    // reach `target`: a followed redirect would show there.
    const std::string away = std::to_string(target.port()) + "/health";
    redirect("/userinfo", "http://127.0.0.1:1@0.0.0.0:" + away);
    // A location that starts with // takes over the scheme of the request it answers, here http.
    redirect("/scheme-relative", "//0.0.0.0:" + away);
    // The first hop goes to loopback and is followed; the second is the refused one. Checking only
    // the first location would let this through.
    redirect("/second-hop", s.base() + "/userinfo");
    for (const char* path : {"/userinfo", "/scheme-relative", "/second-hop"}) {
        // The refusal must not depend on carries_secret, so each of the three paths runs with and
        // without it.
        for (const bool secret : {false, true}) {
            Request r = get(s.base() + path);
            r.carries_secret = secret;
            auto refused = run_async(client.send(r));
            ASSERT_FALSE(refused.has_value()) << path;
            EXPECT_EQ(refused.error().failure, Failure::NotSent) << path;
            EXPECT_EQ(refused.error().text, "a redirect to plain http outside this machine was refused") << path;
        }
    }
    // Still the one request from /old: none of the six refused calls reached the target.
    EXPECT_EQ(target.count("GET", "/health"), 1u);
}

TEST(HttpClient, ACollectedBodyPastItsBoundBreaksOff) {
    Standin s;
    s.script("GET", "/big", Answer::text(200, std::string(1000, 'x')));
    Client client;
    Request r = get(s.base() + "/big");
    // One byte less than the 1000-byte answer. At this level a body past the bound is an error
    // that names the bound, not a shortened result.
    r.max_body = 999;
    auto over = run_async(client.send(r));
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().failure, Failure::BodyFailed);
    EXPECT_EQ(over.error().text, "the answer is longer than 999 bytes");
    // The bound is inclusive: 1000 bytes pass a limit of 1000.
    r.max_body = 1000;
    EXPECT_EQ(run_async(client.send(r))->body.size(), 1000u);
}

TEST(BackendBase, TakesTheVariableUnchangedOrTheBuiltInAddress) {
    struct Case { const char* value; std::string expected; };
    // Unset, empty and invalid UTF-8 values fall back to the built-in address; everything else is
    // taken as it stands, even text that is no URL. The byte ff never occurs in UTF-8, and c0 af
    // is a two-byte form of the slash, which UTF-8 forbids. c3 a4 is a valid character and is
    // kept.
    const Case cases[] = {
        {nullptr, "https://api.kavri.com"},
        {"", "https://api.kavri.com"},
        {"http://127.0.0.1:9/", "http://127.0.0.1:9/"},
        {" not a url ", " not a url "},
        {"http://h\xff", "https://api.kavri.com"},
        {"http://h\xc0\xaf", "https://api.kavri.com"},  // overlong form
        {"https://k\xc3\xa4vri.example", "https://k\xc3\xa4vri.example"},
    };
    // A null pointer must not be streamed as a C string, so the unset case prints a word instead.
    for (const auto& c : cases) EXPECT_EQ(backend_base_from(c.value), c.expected) << (c.value ? c.value : "unset");
}

TEST(BackendBase, AChangedVariableTakesEffectOnTheNextRequestAndNothingIsTrimmed) {
    Standin first;
    Standin second;
    // One client serves both addresses, so a base remembered from the first request would show up
    // in the counts below.
    Client client;
    ::setenv("KAVRI_BACKEND", first.base().c_str(), 1);
    ASSERT_TRUE(run_async(client.send(backend_request("GET", "/library?limit=100", 5s))).has_value());
    ::setenv("KAVRI_BACKEND", (second.base() + "/").c_str(), 1);
    auto r = backend_request("GET", "/library?limit=100", 5s);
    // The slash that ends the base and the one that starts the path both stay in the URL.
    EXPECT_EQ(r.url, second.base() + "//library?limit=100");
    (void)run_async(client.send(r));
    ::unsetenv("KAVRI_BACKEND");
    EXPECT_EQ(first.count("GET", "/library?limit=100"), 1u);
    EXPECT_EQ(second.count("GET", "//library?limit=100"), 1u);
}

TEST(PathSegment, EncodesEverythingThatCouldChangeThePath) {
    EXPECT_EQ(path_segment("course-1_A"), "course-1_A");
    // Dots are encoded too, although URLs allow them as they are: a plain .. segment could be
    // resolved to the parent path.
    EXPECT_EQ(path_segment("../admin?x=1#y"), "%2E%2E%2Fadmin%3Fx%3D1%23y");
    // Encoding goes byte by byte, so the two UTF-8 bytes of one character give two escapes,
    // %C3%A4, and a space becomes %20 and not a plus sign.
    EXPECT_EQ(path_segment("a b/\xc3\xa4"), "a%20b%2F%C3%A4");
}

}  // namespace
}  // namespace kavri::service::http
