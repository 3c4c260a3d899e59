// The session file and the sign-in state: strict reading, exact writing, owner-only storage,
// restarts, and the token refresh.
#include "auth/auth.hpp"
#include "auth/signin_client.hpp"
#include "fakes/auth_harness.hpp"

#include <fstream>
#include <sys/stat.h>

namespace kavri::auth {
namespace {

using namespace std::chrono_literals;
using standin::Answer;
using testing::AuthHarness;

std::string platform_read(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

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
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    std::size_t entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(session_file().parent_path())) ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file is left behind";

    auto restarted = make_auth();
    auto loaded = load_session(*restarted);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->access_token, "second");
    EXPECT_EQ(current_account_id(*restarted), "user-1");
}

TEST_F(SessionState, AnUnreadableFileMeansSignedOutAndIsLeftInPlace) {
    std::filesystem::create_directories(session_file().parent_path());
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

class Refresh : public AuthHarness {};

TEST_F(Refresh, ATokenWithMoreThan180SecondsLeftIsUsedAsItIs) {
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

TEST_F(Refresh, ARefusedRefreshClearsTheSessionWhateverTheStatus) {
    for (int status : {400, 503}) {
        sign_in_with(session(0));
        standin.script("POST", "/auth/v1/token?grant_type=refresh_token",
                       Answer::json(status, {{"error_description", "Invalid Refresh Token"}}));
        EXPECT_EQ(run(fresh_access_token(auth())).error(), "Your session has expired. Please sign in again.");
        EXPECT_FALSE(load_session(auth()).has_value());
        EXPECT_FALSE(std::filesystem::exists(session_file()));
        ASSERT_EQ(events().size(), 1u);
        EXPECT_EQ(events()[0].payload, "null");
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

TEST_F(Refresh, ASignOutDuringARefreshIsNotUndoneByIt) {
    sign_in_with(session(0));
    Answer slow = token_answer("too-late");
    slow.delay = 400ms;
    standin.script("POST", "/auth/v1/token?grant_type=refresh_token", slow);
    auto refresh = std::async(std::launch::async, [this] { return run(fresh_access_token(auth())); });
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
