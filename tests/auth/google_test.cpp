// Google sign-in: PKCE values, the authorize address, and the loopback listener on
// 127.0.0.1:38917 driven by a test client playing the browser. The tests of this binary share
// the fixed port, so CTest runs them one at a time (RESOURCE_LOCK).
#include "auth/commands.hpp"
#include "auth/google.hpp"
#include "fakes/auth_harness.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <thread>

namespace kavri::auth {
namespace {

using namespace std::chrono_literals;
using standin::Answer;
using testing::AuthHarness;

TEST(Pkce, VerifierAndChallengeFollowS256) {
    // A fixed verifier with its known challenge pins the calculation itself; the random pairs
    // below can only show that the two halves agree.
    EXPECT_EQ(challenge_of("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    auto a = make_pkce();
    auto b = make_pkce();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->verifier.size(), 64u);
    // A SHA-256 digest of 32 bytes takes 43 characters in URL-safe Base64 without padding.
    EXPECT_EQ(a->challenge.size(), 43u);
    EXPECT_EQ(a->verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_EQ(a->challenge, challenge_of(a->verifier));
    EXPECT_NE(a->verifier, b->verifier);
}

TEST(AuthorizeAddress, IsTheProjectAddressWithFourPairs) {
    const std::string expected = "https://p.example/auth/v1/authorize?provider=google&redirect_to=http%3A%2F%2F127.0.0.1%3A38917"
                                 "%2Fcallback&code_challenge=abc-_&code_challenge_method=s256";
    EXPECT_EQ(authorize_address("https://p.example", "abc-_"), expected);
    // Trailing slashes of the project address are dropped, however many, so the path never starts
    // with a double slash.
    EXPECT_EQ(authorize_address("https://p.example///", "abc-_"), expected);
    EXPECT_FALSE(authorize_address("not a url", "abc").has_value());
}

TEST(QueryValue, DecodesTheFirstPairOfThatName) {
    struct Case { std::string query; std::string name; std::optional<std::string> value; };
    // Names are decoded before they are compared, so "c%6Fde" is "code", and the comparison covers
    // the whole name, so "codex" is not. A pair without a value gives an empty string, which
    // differs from the nullopt of an absent name.
    const Case cases[] = {
        {"code=a&code=b", "code", "a"},
        {"error=x&error_description=", "error_description", ""},
        {"&&code", "code", ""},
        {"error_description=Denied+by+user%21", "error_description", "Denied by user!"},
        {"c%6Fde=1", "code", "1"},
        {"codex=1", "code", std::nullopt},
        {"", "code", std::nullopt},
        {"v=%ff", "v", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(query_value(c.query, c.name), c.value) << c.query;
}

// A blocking TCP client, bounded by a receive time-out.
std::string exchange(const std::string& request, bool send_anything = true) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kCallbackPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    // A refused connection leaves the answer empty, which is how a test recognises that the
    // listener is closed.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        if (send_anything) (void)!::write(fd, request.data(), request.size());
        char buffer[4096];
        // Reads until the server closes the connection or five seconds pass without data. This
        // relies on the listener closing after its answer; a connection kept open would cost the
        // full time-out.
        for (int i = 0; i < 100; ++i) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

std::string get(const std::string& target) { return exchange("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"); }

// Skips the four characters of the blank line that ends the headers; without one there is no body
// to return.
std::string body_of(const std::string& answer) {
    auto at = answer.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

const std::string kNotFound = "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";

// Running a sign-in blocks the test thread until the callback arrives, so the visits have to come
// from another thread. That thread starts when the launcher is asked to open the address.
class GoogleSignIn : public AuthHarness {
protected:
    // Plays the browser on a thread of its own once the address was opened.
    void browse(std::function<void()> visits) {
        // Assigning to a thread that is still joinable ends the process, so a test that signs in
        // repeatedly must join browser before the next round.
        launcher.on_open([this, visits](const std::string&) { browser = std::thread(visits); });
    }
    void TearDown() override {
        // The threads use the fixture and the harness, so they are joined before the harness is
        // taken down.
        if (browser.joinable()) browser.join();
        for (auto& t : extra) t.join();
        AuthHarness::TearDown();
    }
    std::thread browser;
    std::vector<std::thread> extra;
};

TEST_F(GoogleSignIn, CompletesWithTheCodeAndAnswersOtherPaths404) {
    std::vector<std::string> answers;
    browse([&] {
        // Near misses of the callback path: the comparison is exact in case and trailing slash,
        // and a 404 leaves the sign-in waiting for the real one.
        for (const char* path : {"/favicon.ico", "/callback/", "/Callback", "/x/../callbackz"}) answers.push_back(get(path));
        // The first code wins over a second one, and a code wins over an error in the same query.
        answers.push_back(get("/callback?code=the-code&code=other&error=x"));
    });
    auto account = run(commands::sign_in_with_google(auth()));
    ASSERT_TRUE(account.has_value()) << account.error();
    EXPECT_EQ(*account, (Account{"user-1", "ada@example.com"}));
    // The sign-in may finish before the browser thread has stored its last answer, so answers is
    // read only after the join.
    browser.join();

    ASSERT_EQ(answers.size(), 5u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(answers[i], kNotFound);
    EXPECT_EQ(kNotFound.size(), 64u);
    EXPECT_TRUE(answers[4].starts_with("HTTP/1.1 200 OK\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: 227\r\n"));
    EXPECT_EQ(body_of(answers[4]).size(), 227u);
    EXPECT_NE(body_of(answers[4]).find("You are signed in to Kavri. You can close this tab."), std::string::npos);

    ASSERT_EQ(launcher.urls().size(), 1u);
    const std::string url = launcher.urls()[0];
    const std::string prefix = standin.base() + "/auth/v1/authorize?provider=google&redirect_to=http%3A%2F%2F127.0.0.1%3A38917"
                                                "%2Fcallback&code_challenge=";
    ASSERT_TRUE(url.starts_with(prefix)) << url;
    // The challenge has a fixed length of 43, so it can be cut out and the remaining text compared
    // exactly.
    const std::string challenge = url.substr(prefix.size(), 43);
    EXPECT_EQ(url.substr(prefix.size() + 43), "&code_challenge_method=s256");

    auto posts = standin.requests("POST", "/auth/v1/token?grant_type=pkce");
    ASSERT_EQ(posts.size(), 1u);
    auto body = posts[0].json();
    EXPECT_EQ(posts[0].body.rfind(R"({"auth_code":"the-code","code_verifier":")", 0), 0u);
    // Ties the two halves together: the verifier sent to the token endpoint must hash to the
    // challenge that was in the opened address.
    EXPECT_EQ(challenge_of(body["code_verifier"].get<std::string>()), challenge);
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].payload, R"({"id":"user-1","email":"ada@example.com"})");
}

// The browser waits for the exchange and is told its outcome: signed in only once the session is.
TEST_F(GoogleSignIn, TheBrowserHearsTheOutcomeOfTheExchange) {
    struct Case { Answer exchange; bool signs_in; };
    Case cases[] = {
        {token_answer("google-access"), true},
        {Answer::json(400, {{"error_description", "invalid flow state"}}), false},
        {Answer::json(503, {}), false},
    };
    for (auto& c : cases) {
        // The delay makes an early answer visible: a page sent before the exchange has finished
        // would reach the browser while no session is stored.
        c.exchange.delay = 300ms;
        standin.script("POST", "/auth/v1/token?grant_type=pkce", c.exchange);
        // Clears what the previous round stored, so the session check cannot pass on an old
        // sign-in.
        store_session(auth(), std::nullopt);
        std::string answer;
        bool stored_when_answered = false;
        browse([&] {
            answer = get("/callback?code=c");
            // Read directly after the answer on the browser's own thread, so it captures the state
            // at the moment the page arrived.
            stored_when_answered = load_session(auth()).has_value();
        });
        const auto outcome = run(commands::sign_in_with_google(auth()));
        browser.join();
        EXPECT_EQ(outcome.has_value(), c.signs_in);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
        // The two pages differ only by their sentence, 51 characters against 55, which accounts
        // for 227 and 231 bytes.
        EXPECT_EQ(body_of(answer).size(), c.signs_in ? 227u : 231u);
        EXPECT_NE(body_of(answer).find(c.signs_in ? "You are signed in to Kavri. You can close this tab."
                                                  : "Sign-in did not complete. Return to Kavri to try again."),
                  std::string::npos);
        EXPECT_EQ(stored_when_answered, c.signs_in);
    }
}

TEST_F(GoogleSignIn, ACallbackWithAnErrorFailsWithItsDescription) {
    struct Case { std::string target; std::string sentence; };
    // The description is preferred whenever it is present, even when empty, which leaves the
    // sentence ending after the colon. The error code is used only when there is no description,
    // and a callback with neither a code nor an error gets a sentence of its own.
    const Case cases[] = {
        {"/callback?error=access_denied&error_description=Denied+by+user", "Google sign-in failed: Denied by user"},
        {"/callback?error=access_denied", "Google sign-in failed: access_denied"},
        {"/callback?error=x&error_description=", "Google sign-in failed: "},
        {"/callback", "Google sign-in came back without a code."},
    };
    for (const auto& c : cases) {
        std::string answer;
        browse([&] { answer = get(c.target); });
        EXPECT_EQ(run(commands::sign_in_with_google(auth())).error(), c.sentence);
        browser.join();
        EXPECT_EQ(body_of(answer).size(), 231u) << c.target;
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n"));
    }
    // None of the failed callbacks may leave a session behind or announce an account.
    EXPECT_FALSE(load_session(auth()).has_value());
    EXPECT_TRUE(events().empty());
}

TEST_F(GoogleSignIn, ANewerAttemptCancelsTheWaitingOne) {
    std::atomic<int> opened{0};
    launcher.on_open([&](const std::string&) {
        // Only the second opened address gets a visitor, so the first attempt stays waiting until
        // it is cancelled.
        if (++opened == 2) browser = std::thread([] { (void)get("/callback?code=second"); });
    });
    auto first = std::async(std::launch::async, [this] { return run(commands::sign_in_with_google(auth())); });
    // Waits up to two seconds, 200 steps of 10 ms, until the first attempt has opened its address.
    // Without this the two attempts could start in either order, and it would be open which one
    // gets cancelled.
    for (int i = 0; i < 200 && opened.load() < 1; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(opened.load(), 1);
    auto second = run(commands::sign_in_with_google(auth()));
    EXPECT_EQ(first.get().error(), "Cancelled.");
    ASSERT_TRUE(second.has_value()) << second.error();
    // The first token request already carries the second attempt's code, so the cancelled attempt
    // did not exchange anything before it.
    EXPECT_EQ(standin.requests("POST", "/auth/v1/token?grant_type=pkce").at(0).json()["auth_code"], "second");
}

TEST_F(GoogleSignIn, GivesUpWhenTheBrowserNeverComesBack) {
    // The auth state is replaced by one with a short wait; the limit of three seconds below leaves
    // room for a slow machine and still shows that the setting is used.
    auth_state = make_auth([](AuthSetup& s) { s.google_wait = 300ms; });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(commands::sign_in_with_google(auth())).error(),
              "Google sign-in did not come back to Kavri. If the browser ended up on another site, "
              "http://127.0.0.1:38917/callback is missing from the Supabase redirect URLs.");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    // The listener is closed afterwards.
    EXPECT_EQ(get("/callback?code=late"), "");
}

TEST_F(GoogleSignIn, ASilentConnectionDoesNotHoldTheListener) {
    // Far below the five seconds the test client waits for data, so the listener gives up on the
    // silent connection first and the client still receives an answer.
    auth_state = make_auth([](AuthSetup& s) { s.callback_read_timeout = 200ms; });
    std::string silent_answer;
    // The silent client is answered as a request for "/" once the read limit passes.
    browse([&] {
        silent_answer = exchange("", false);
        (void)get("/callback?code=after-silence");
    });
    auto account = run(commands::sign_in_with_google(auth()));
    ASSERT_TRUE(account.has_value()) << account.error();
    browser.join();
    // A request for "/" is not the callback, so it gets the usual 404 and does not end the
    // sign-in.
    EXPECT_EQ(silent_answer, kNotFound);
}

// A connection to the listener that sends nothing and stays open until closed, as a browser's
// speculative preconnect does.
int idle_connection() {
    // The caller owns the returned descriptor and must close it; -1 means that the connection
    // failed.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kCallbackPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Idle connections are served beside the callback, not before it: the callback is answered at
// once, however many of them are open (past the bound the oldest are dropped). The read limit is
// far above the one second the answer may take, so waiting on an idle one would show.
TEST_F(GoogleSignIn, IdleConnectionsDoNotDelayTheCallback) {
    auth_state = make_auth([](AuthSetup& s) { s.callback_read_timeout = 4s; });
    for (const int idle : {3, 40}) {
        // Filled on the browser thread and read here only after the join, which also keeps the
        // connections open until the callback has been answered.
        std::vector<int> held;
        std::chrono::steady_clock::duration answered_in{};
        std::string answer;
        browse([&] {
            for (int i = 0; i < idle; ++i) held.push_back(idle_connection());
            std::this_thread::sleep_for(100ms);  // every one accepted and waiting to be read
            const auto start = std::chrono::steady_clock::now();
            answer = get("/callback?code=beside-idle");
            answered_in = std::chrono::steady_clock::now() - start;
        });
        auto account = run(commands::sign_in_with_google(auth()));
        browser.join();
        // Closed ahead of the ASSERT below, which would return from the test and leave the
        // descriptors open.
        for (int fd : held) {
            EXPECT_GE(fd, 0) << idle;
            if (fd >= 0) ::close(fd);
        }
        ASSERT_TRUE(account.has_value()) << account.error();
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
        EXPECT_NE(body_of(answer).find("You are signed in to Kavri."), std::string::npos) << idle;
        EXPECT_LT(answered_in, 1s) << idle << " idle connections: answered in "
                                   << std::chrono::duration_cast<std::chrono::milliseconds>(answered_in).count() << " ms";
    }
}

TEST_F(GoogleSignIn, APortHeldByAnotherProgramFailsBeforeAnyBrowserStarts) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);  // earlier tests leave TIME_WAIT behind
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kCallbackPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Listening matters as well as binding: on Linux two sockets with SO_REUSEADDR may bind the
    // same port as long as neither listens.
    ASSERT_EQ(::listen(fd, 1), 0);
    EXPECT_EQ(run(commands::sign_in_with_google(auth())).error(),
              "Port 38917 is in use, so Google cannot send you back to Kavri. Close whatever is using it and try again.");
    ::close(fd);
    // The port is claimed before the browser is opened, so the user is not sent to a page that
    // could not lead back.
    EXPECT_TRUE(launcher.urls().empty());
}

TEST_F(GoogleSignIn, OtherFailuresKeepTheirSentences) {
    launcher.fail(true);
    EXPECT_EQ(run(commands::sign_in_with_google(auth())).error(), "Could not open the browser for Google sign-in.");
    launcher.fail(false);

    // The service's own description is passed on as the error, while the browser page shows just
    // the general sentence.
    standin.script("POST", "/auth/v1/token?grant_type=pkce", Answer::json(400, {{"error_description", "invalid flow state"}}));
    std::string answer;
    browse([&] { answer = get("/callback?code=c"); });
    EXPECT_EQ(run(commands::sign_in_with_google(auth())).error(), "invalid flow state");
    browser.join();
    EXPECT_NE(answer.find("Sign-in did not complete. Return to Kavri to try again."), std::string::npos);
    EXPECT_FALSE(load_session(auth()).has_value());
    EXPECT_TRUE(events().empty());

    standin.script("GET", "/auth/config", Answer::json(503, {}));
    // A fresh auth state meets the failing configuration answer, so nothing from the sign-ins
    // above can stand in for it.
    auth_state = make_auth();
    EXPECT_EQ(run(commands::sign_in_with_google(auth())).error(), "The Kavri service would not say how to sign in (503).");
}

}  // namespace
}  // namespace kavri::auth
