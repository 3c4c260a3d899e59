// The session file and the sign-in state: strict reading, exact writing, owner-only storage,
// restarts, and the token refresh.
#include "auth/auth.hpp"
#include "auth/signin_client.hpp"
#include "fakes/auth_harness.hpp"

#include <fcntl.h>
#include <fstream>
#include <unistd.h>
#include <sys/stat.h>

namespace kavri::auth {
namespace {

using namespace std::chrono_literals;
using standin::Answer;
using testing::AuthHarness;

// Reads a whole file as raw text. A file that cannot be opened gives an empty string and no error,
// because the stream iterator is then at its end from the start; the strict reader refuses that
// empty text.
std::string platform_read(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The exact text the writer gives for the session in the first test, so one constant is expected
// output there and valid input elsewhere. An added space or a moved key breaks the writing test,
// although the reader would still take it. A negative expiry and an empty email are both legal.
const char* kGood = R"({"access_token":"a","refresh_token":"r","expires_at":-5,"account":{"id":"u","email":""}})";

TEST(SessionDocument, WritesCompactInKeyOrder) {
    Session s{"a", "r", -5, {"u", ""}};
    EXPECT_EQ(write_session_document(s), kGood);
    Session quoted{"a\"b", "r\n", 1, {"u", "\xc3\xa4@x"}};
    EXPECT_EQ(write_session_document(quoted),
              "{\"access_token\":\"a\\\"b\",\"refresh_token\":\"r\\n\",\"expires_at\":1,\"account\":{\"id\":\"u\","
              "\"email\":\"\xc3\xa4@x\"}}");
}

TEST(SessionDocument, ReadsStrictly) {
    struct Case { std::string text; bool reads; };
    // Key order, white space around the document and unknown keys do not matter, and an array in
    // field order reads as well. Refused are a missing field, a key given twice at either level,
    // anything after the document, and a wrong type. The expiry has to be written as a plain
    // integer: 1e3 is refused although it equals 1000, and 9223372036854775808 is one more than a
    // signed 64-bit number can hold.
    const Case cases[] = {
        {kGood, true},
        {std::string(" \n") + kGood + "\n", true},
        {R"({"account":{"email":"","id":"u"},"extra":[1],"expires_at":7,"refresh_token":"r","access_token":"a"})", true},
        {R"(["a","r",7,["u",""]])", true},
        {R"({"access_token":"a","refresh_token":"r","expires_at":7})", false},
        {R"({"access_token":"a","access_token":"b","refresh_token":"r","expires_at":7,"account":{"id":"u","email":""}})", false},
        {R"({"access_token":"a","refresh_token":"r","expires_at":7,"account":{"id":"u","id":"v","email":""}})", false},
        {std::string(kGood) + "{}", false},
        {R"({"access_token":"a","refresh_token":"r","expires_at":1.5,"account":{"id":"u","email":""}})", false},
        {R"({"access_token":"a","refresh_token":"r","expires_at":1e3,"account":{"id":"u","email":""}})", false},
        {R"({"access_token":"a","refresh_token":"r","expires_at":"7","account":{"id":"u","email":""}})", false},
        {R"({"access_token":"a","refresh_token":"r","expires_at":9223372036854775808,"account":{"id":"u","email":""}})", false},
        {R"({"access_token":"a","refresh_token":"r","expires_at":7,"account":{"id":"u","email":null}})", false},
        {R"(["a","r",7])", false},
        {"", false},
        {"\x01\x02 protected bytes", false},
    };
    for (const auto& c : cases) EXPECT_EQ(read_session_document(c.text).has_value(), c.reads) << c.text;
    EXPECT_EQ(read_session_document(R"(["a","r",7,["u",""]])")->expires_at, 7);
}

class SessionState : public AuthHarness {};

TEST_F(SessionState, AFirstStartWithoutAFileIsSignedOutAndCreatesNothing) {
    EXPECT_FALSE(load_session(auth()).has_value());
    EXPECT_FALSE(std::filesystem::exists(session_file().parent_path()));
}

TEST_F(SessionState, TheSessionIsOwnerOnlyReplacedWholeAndSurvivesARestart) {
    store_session(auth(), session(3600, "first"));
    store_session(auth(), session(3600, "second"));
    struct stat file{}, folder{};
    ASSERT_EQ(::stat(session_file().c_str(), &file), 0);
    ASSERT_EQ(::stat(session_file().parent_path().c_str(), &folder), 0);
    // The mask drops the file type bits that st_mode also holds and leaves the permission bits.
    // The folder needs the owner's execute bit on top of read and write, or its files could not be
    // opened, hence 0700 beside 0600.
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    std::size_t entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(session_file().parent_path())) ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file is left behind";

    // A second state over the same file plays the next program start. It took no part in the
    // stores above, so what it loads has to come from disk.
    auto restarted = make_auth();
    auto loaded = load_session(*restarted);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->access_token, "second");
    EXPECT_EQ(current_account_id(*restarted), "user-1");
}

TEST_F(SessionState, AnUnreadableFileMeansSignedOutAndIsLeftInPlace) {
    std::filesystem::create_directories(session_file().parent_path());
    // Well-formed JSON in which the expiry of 1.5 is the one thing wrong, so the integer rule is
    // what turns this load into signed out.
    const std::string junk = R"({"access_token":"a","refresh_token":"r","expires_at":1.5,"account":{"id":"u","email":""}})";
    std::ofstream(session_file()) << junk;
    EXPECT_FALSE(load_session(auth()).has_value());
    std::ifstream in(session_file());
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, junk);
    EXPECT_TRUE(events().empty());
}

TEST_F(SessionState, AStoreBeforeTheFirstLoadReplacesTheFileUnread) {
    std::filesystem::create_directories(session_file().parent_path());
    std::ofstream(session_file()) << kGood;
    store_session(auth(), session(3600, "new"));
    EXPECT_EQ(load_session(auth())->access_token, "new");
    EXPECT_EQ(read_session_document(platform_read(session_file()))->access_token, "new");
}

TEST_F(SessionState, EveryStoreAnnouncesTheAccountOrNull) {
    store_session(auth(), session(3600));
    store_session(auth(), std::nullopt);
    // A repeated sign-out is not folded into the one before: this store changes nothing but still
    // has to announce a third event. It also has to cope with a file that is already gone.
    store_session(auth(), std::nullopt);
    auto seen = events();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].name, "auth-changed");
    EXPECT_EQ(seen[0].payload, R"({"id":"user-1","email":"ada@example.com"})");
    EXPECT_EQ(seen[1].payload, "null");
    EXPECT_EQ(seen[2].payload, "null");
    EXPECT_FALSE(std::filesystem::exists(session_file()));
}

TEST_F(SessionState, TheAccountIdOutlivesTheToken) {
    sign_in_with(session(-3600));
    EXPECT_EQ(current_account_id(auth()), "user-1");
}

// Files that must not hold up start-up: each reads as nobody signed in, at once, and stays as
// it was.
TEST_F(SessionState, AHostileSessionFileIsNoSessionAndIsLeftAlone) {
    const auto folder = session_file().parent_path();
    // In a raw string literal \r\n is four ordinary characters, so the file holds legal JSON
    // escapes and no real line break. The break appears once the string is decoded, so the check
    // has to look at the decoded token.
    const std::string crlf_token =
        R"({"access_token":"acc-crlf\r\nX-Injected: yes","refresh_token":"r","expires_at":1,"account":{"id":"u","email":""}})";
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    // A plain read would never end on /dev/zero, and opening a pipe for reading blocks until a
    // writer comes. The linked session has valid content, so in that case it is the link itself
    // that is refused.
    const Case cases[] = {
        {"a link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", session_file().c_str()), 0); }},
        {"a link to a good session", [&] {
             std::ofstream(folder / "elsewhere.json") << kGood;
             ASSERT_EQ(::symlink((folder / "elsewhere.json").c_str(), session_file().c_str()), 0);
         }},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(session_file().c_str(), 0600), 0); }},
        {"a 1 GB file", [&] {
             const int fd = ::open(session_file().c_str(), O_CREAT | O_WRONLY, 0600);
             ASSERT_EQ(::ftruncate(fd, 1LL << 30), 0);
             ::close(fd);
         }},
        {"a token with a line break", [&] { std::ofstream(session_file()) << crlf_token; }},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        c.make();
        struct stat before{};
        // lstat describes a link itself where stat would follow it to its target, so the
        // comparison after the load notices a link that was swapped for a plain file.
        ASSERT_EQ(::lstat(session_file().c_str(), &before), 0);
        // Each case needs a state that has not loaded yet; otherwise the result kept from the case
        // before could be returned without this file being read.
        auth_state = make_auth();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(load_session(auth()).has_value()) << c.name;
        EXPECT_FALSE(current_account_id(auth()).has_value()) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << c.name;
        struct stat after{};
        ASSERT_EQ(::lstat(session_file().c_str(), &after), 0) << c.name;
        EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
        EXPECT_EQ(after.st_size, before.st_size) << c.name;
    }
}

// The first read of the file happens outside the session's locks: a store and every later load
// go on while it is still under way, and the store's session stands.
TEST_F(SessionState, AFirstReadOnASlowDiskHoldsNobodyUp) {
    std::filesystem::create_directories(session_file().parent_path());
    std::ofstream(session_file()) << kGood;
    std::promise<void> entered, release;
    // The hook below captures this by value. A plain future can only be moved, which would make
    // the lambda impossible to copy; a shared one is copied along with it.
    auto release_future = release.get_future().share();
    std::atomic<bool> first{true};
    auth_state = make_auth([&](AuthSetup& s) {
        s.session_path = [&, release_future]() -> std::optional<std::filesystem::path> {
            // exchange gives true to exactly one caller, the reader. Later lookups of the path are
            // answered at once, so the hook itself does not block the store.
            if (first.exchange(false)) {
                entered.set_value();
                release_future.wait();  // the disk answers only when the test says so
            }
            return session_file();
        };
    });
    auto reader = std::async(std::launch::async, [this] { return load_session(auth()); });
    // Waits until the reader is really inside its first read. Without this the store could run
    // first, and the test would pass with no overlap at all.
    entered.get_future().wait();
    auto other = std::async(std::launch::async, [this] {
        store_session(auth(), session(3600, "stored-meanwhile"));
        return load_session(auth());
    });
    ASSERT_EQ(other.wait_for(2s), std::future_status::ready) << "a store waited for the slow read";
    EXPECT_EQ(other.get()->access_token, "stored-meanwhile");
    release.set_value();
    // The reader set out before the store and returns after it. It must give the stored session,
    // not the token "a" that the file held when the read began.
    EXPECT_EQ(reader.get()->access_token, "stored-meanwhile");
    EXPECT_EQ(load_session(auth())->access_token, "stored-meanwhile");
}

class Refresh : public AuthHarness {};

TEST_F(Refresh, ATokenWithMoreThan180SecondsLeftIsUsedAsItIs) {
    // One second above the limit: 181 is more than 180, so the stored token is returned and no
    // refresh is sent. The next test takes 180 itself, which already counts as stale.
    sign_in_with(session(181));
    EXPECT_EQ(run(fresh_access_token(auth())), "old-access");
    EXPECT_EQ(standin.count("POST", "/auth/v1/token"), 0u);
}

TEST_F(Refresh, ATokenWith180SecondsLeftIsRefreshedAndStored) {
    sign_in_with(session(180));
    standin.script("POST", "/auth/v1/token?grant_type=refresh_token", token_answer("new-access"));
    EXPECT_EQ(run(fresh_access_token(auth())), "new-access");
    auto posts = standin.requests("POST", "/auth/v1/token?grant_type=refresh_token");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body, R"({"refresh_token":"old-refresh"})");
    EXPECT_EQ(posts[0].header("apikey"), "test-anon");
    EXPECT_EQ(load_session(auth())->expires_at, now.load() + 3600);
    // The one event comes from storing the refreshed session. sign_in_with leaves none behind, or
    // the count would be 2.
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].payload, R"({"id":"user-1","email":"ada@example.com"})");
}

TEST_F(Refresh, ThreeStaleCallersCauseOneRefreshAndAllGetTheNewToken) {
    sign_in_with(session(10));
    Answer slow = token_answer("shared-new");
    slow.delay = 300ms;
    standin.script("POST", "/auth/v1/token?grant_type=refresh_token", slow);
    std::vector<std::future<std::expected<std::string, std::string>>> callers;
    for (int i = 0; i < 3; ++i)
        callers.push_back(std::async(std::launch::async, [this] { return run(fresh_access_token(auth())); }));
    for (auto& c : callers) EXPECT_EQ(c.get(), "shared-new");
    EXPECT_EQ(standin.count("POST", "/auth/v1/token?grant_type=refresh_token"), 1u);
    EXPECT_EQ(standin.count("GET", "/auth/config"), 1u);
}

// Only an answer that refuses the refresh token ends the session; an outage or a rate limit at
// the sign-in service keeps it for the next try.
TEST_F(Refresh, OnlyARefusalEndsTheSessionAnOutageKeepsIt) {
    struct Case { int status; bool signs_out; };
    const Case cases[] = {{400, true}, {401, true}, {403, true}, {429, false}, {500, false}, {502, false}, {503, false}};
    for (const auto& c : cases) {
        // The session is set up anew for each status, because a refusal removes it. The events
        // have to start afresh too: the count of 1 below is checked for 400, 401 and 403 in turn.
        sign_in_with(session(0));
        // The body is the same for every status and always speaks of an invalid token, so the
        // status alone decides. Being a 4xx is not enough: 429 keeps the session.
        standin.script("POST", "/auth/v1/token?grant_type=refresh_token",
                       Answer::json(c.status, {{"error_description", "Invalid Refresh Token"}}));
        EXPECT_EQ(run(fresh_access_token(auth())).error(), c.signs_out ? "Your session has expired. Please sign in again."
                                                                      : "No connection to the sign-in service.")
            << c.status;
        EXPECT_EQ(load_session(auth()).has_value(), !c.signs_out) << c.status;
        EXPECT_EQ(std::filesystem::exists(session_file()), !c.signs_out) << c.status;
        if (c.signs_out) {
            ASSERT_EQ(events().size(), 1u);
            EXPECT_EQ(events()[0].payload, "null");
        } else {
            EXPECT_TRUE(events().empty()) << c.status;
        }
    }
}

TEST_F(Refresh, AnAnswerOfAnotherShapeCountsAsARefusal) {
    sign_in_with(session(0));
    standin.script("POST", "/auth/v1/token?grant_type=refresh_token", Answer::text(200, ""));
    EXPECT_EQ(run(fresh_access_token(auth())).error(), "Your session has expired. Please sign in again.");
    EXPECT_FALSE(load_session(auth()).has_value());
}

TEST_F(Refresh, AnOfflineRefreshKeepsTheSessionAndTheNextCallerTriesAgain) {
    // The sign-in half points at a port where nothing listens.
    int closed_port = 0;
    {
        // This server is destroyed at the end of the inner scope, which leaves a port number that
        // was in use a moment ago and is now free.
        standin::Standin gone;
        closed_port = gone.port();
    }
    standin.script("GET", "/auth/config",
                   Answer::json(200, {{"supabase_url", "http://127.0.0.1:" + std::to_string(closed_port)},
                                      {"anon_key", "test-anon"}}));
    sign_in_with(session(0));
    EXPECT_EQ(run(fresh_access_token(auth())).error(), "No connection to the sign-in service.");
    EXPECT_EQ(run(fresh_access_token(auth())).error(), "No connection to the sign-in service.");
    ASSERT_TRUE(load_session(auth()).has_value());
    EXPECT_TRUE(std::filesystem::exists(session_file()));
    EXPECT_TRUE(events().empty());
}

TEST_F(Refresh, ASignInServiceThatNeverAnswersIsOffline) {
    sign_in_with(session(0));
    Answer never = token_answer("late");
    never.delay = 5s;
    standin.script("POST", "/auth/v1/token?grant_type=refresh_token", never);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(fresh_access_token(auth())).error(), "No connection to the sign-in service.");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_TRUE(load_session(auth()).has_value());
}

// Every caller that comes while the one attempt runs shares its outcome: nobody queues behind a
// failure to start an attempt of their own.
TEST_F(Refresh, CallersDuringASilentAttemptAllAnswerWithinItsDeadline) {
    sign_in_with(session(0));
    Answer never = token_answer("late");
    never.delay = 30s;
    standin.script("POST", "/auth/v1/token?grant_type=refresh_token", never);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::future<std::expected<std::string, std::string>>> callers;
    for (int i = 0; i < 6; ++i) {
        callers.push_back(std::async(std::launch::async, [this] { return run(fresh_access_token(auth())); }));
        // Five pauses lie before the sixth caller, so it starts at about 750 ms, well inside the
        // 1.5-s deadline of the attempt the first caller began. One shared attempt ends near 1.5
        // s; six in a row would take about 9 s.
        std::this_thread::sleep_for(150ms);  // they arrive one by one while the attempt waits
    }
    for (auto& c : callers) EXPECT_EQ(c.get().error(), "No connection to the sign-in service.");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(standin.count("POST", "/auth/v1/token?grant_type=refresh_token"), 1u);
    // One 1.5-s deadline, not six of them in a row.
    EXPECT_LT(took, 4s);
    EXPECT_TRUE(load_session(auth()).has_value());
}

TEST_F(Refresh, ASignOutDuringARefreshIsNotUndoneByIt) {
    sign_in_with(session(0));
    Answer slow = token_answer("too-late");
    slow.delay = 400ms;
    standin.script("POST", "/auth/v1/token?grant_type=refresh_token", slow);
    auto refresh = std::async(std::launch::async, [this] { return run(fresh_access_token(auth())); });
    // The sign-out lands at about 150 ms, after the refresh has begun and before its answer at 400
    // ms or later. When that answer arrives, the refresh has to notice that its session is gone
    // and drop the new token instead of storing it.
    std::this_thread::sleep_for(150ms);
    store_session(auth(), std::nullopt);
    EXPECT_EQ(refresh.get().error(), "Sign in to use Kavri.");
    EXPECT_FALSE(load_session(auth()).has_value());
    EXPECT_FALSE(std::filesystem::exists(session_file()));
}

TEST_F(Refresh, NobodySignedInNeedsNoRequest) {
    EXPECT_EQ(run(fresh_access_token(auth())).error(), "Sign in to use Kavri.");
    EXPECT_TRUE(standin.requests().empty());
}

}  // namespace
}  // namespace kavri::auth
