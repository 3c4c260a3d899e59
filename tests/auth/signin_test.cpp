// The sign-in service client and the sign-in commands, against the stand-in.
#include "auth/commands.hpp"
#include "auth/signin_client.hpp"
#include "fakes/auth_harness.hpp"

#include <fstream>

namespace kavri::auth {
namespace {

using namespace std::chrono_literals;
using standin::Answer;
using testing::AuthHarness;

TEST(AuthErrorText, MatchesTheLowerCasedMessageInOrder) {
    struct Case { std::string message; std::string sentence; };
    // Rows are tried in order against the lower-cased message, and the lowering covers Unicode:
    // the bytes e2 84 aa are the Kelvin sign, whose lower case is a plain k. The word password
    // alone is no match, so "password rate limit" goes on to the rate limit row and "Password is
    // required" comes back unchanged. An empty message gets the general sentence.
    const Case cases[] = {
        {"Invalid LOGIN credentials", "That email and password do not match."},
        {"Email not confirmed", "Check your email and confirm the address first."},
        {"User already registered", "There is already an account with that email."},
        {"Password should be at least 6 characters", "Choose a longer password."},
        {"Password is too short", "Choose a longer password."},
        {"PASSWORD IS \xE2\x84\xAA" "nown to be WEA\xE2\x84\xAA", "Choose a longer password."},  // Kelvin signs
        {"password rate limit", "Too many tries. Wait a minute and try again."},  // row 4 passed by
        {"Email rate limit exceeded", "Too many tries. Wait a minute and try again."},
        {"Unable to validate email address: invalid format", "That does not look like an email address."},
        {"Password is required", "Password is required"},
        {"Something Else Happened", "Something Else Happened"},
        {"", "Sign-in failed."},
        {std::string(kUnknownShape), std::string(kUnknownShape)},
    };
    for (const auto& c : cases) EXPECT_EQ(auth_error_text(AuthError::refused(c.message)), c.sentence) << c.message;
    EXPECT_EQ(auth_error_text(AuthError::offline()), "No connection to the sign-in service.");
}

TEST(SessionFromToken, ComputesTheExpiryAndTheAccount) {
    struct Case { std::optional<std::int64_t> in, at; std::optional<std::string> email; std::int64_t expires; std::string account_email; };
    // The clock stands at 1000 in every row. An absolute expiry wins over a lifetime, so 60 with
    // 5000 gives 5000. A lifetime alone gives 1000 + 60 = 1060, and with neither, 3600 seconds are
    // assumed, which makes 4600. Near the top, max - 1000 lands exactly on max and max - 1001 on
    // max - 1, so clamping must not start early. A negative lifetime is simply added.
    const Case cases[] = {
        {60, 5000, "a@b", 5000, "a@b"},
        {60, std::nullopt, "a@b", 1060, "a@b"},
        {std::nullopt, std::nullopt, std::nullopt, 4600, ""},
        // A lifetime that would pass the 64-bit range stays at its end instead of wrapping around.
        {std::numeric_limits<std::int64_t>::max(), std::nullopt, "a@b", std::numeric_limits<std::int64_t>::max(), "a@b"},
        {std::numeric_limits<std::int64_t>::max() - 1000, std::nullopt, "a@b", std::numeric_limits<std::int64_t>::max(), "a@b"},
        {std::numeric_limits<std::int64_t>::max() - 1001, std::nullopt, "a@b", std::numeric_limits<std::int64_t>::max() - 1, "a@b"},
        {-5000, std::nullopt, "a@b", -4000, "a@b"},
    };
    for (const auto& c : cases) {
        TokenRes t{"acc", "ref", c.in, c.at, UserRes{"id-1", c.email, std::nullopt}};
        Session s = session_from_token(t, 1000);
        EXPECT_EQ(s.expires_at, c.expires);
        EXPECT_EQ(s.account, (Account{"id-1", c.account_email}));
        EXPECT_EQ(s.access_token, "acc");
    }
}

TEST(FormUrlencode, KeepsOnlyTheUnreservedBytes) {
    // This is form encoding and not general URL escaping: a space becomes a plus sign, the star
    // stays, and the tilde is escaped.
    EXPECT_EQ(form_urlencode("http://127.0.0.1:9/auth/x y*-._~"), "http%3A%2F%2F127.0.0.1%3A9%2Fauth%2Fx+y*-._%7E");
    EXPECT_EQ(commands::with_redirect_to("signup", "a b"), "signup?redirect_to=a+b");
}

TEST(TrimEmail, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    EXPECT_EQ(commands::trim_email(" \t ada@example.com\r\n"), "ada@example.com");
    // In front stand a no-break space and an ideographic space, at the end a line separator and a
    // hair space; the space inside stays. The literal is split before "a b" because a is a hex
    // digit and would be read as part of the \x80 escape.
    EXPECT_EQ(commands::trim_email("\xC2\xA0\xE3\x80\x80" "a b@c\xE2\x80\xA8\xE2\x80\x8A"), "a b@c");
    EXPECT_EQ(commands::trim_email("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");  // zero width space is no White_Space
    EXPECT_EQ(commands::trim_email("   "), "");
}

class SignInClient : public AuthHarness {};

TEST_F(SignInClient, AuthConfigFailuresGiveTheirSentenceAndAreNotCached) {
    struct Case { Answer answer; std::string sentence; };
    // A missing key makes the answer one of the wrong shape, while a key that is present but empty
    // means that nothing is configured. The two get different sentences.
    const Case cases[] = {
        {Answer::json(503, {{"detail", "down"}}), "The Kavri service would not say how to sign in (503)."},
        {Answer::text(200, "<html>"), "The Kavri service answered /auth/config with something else."},
        {Answer::json(200, {{"supabase_url", "http://x"}}), "The Kavri service answered /auth/config with something else."},
        {Answer::json(200, {{"supabase_url", ""}, {"anon_key", "k"}}), "The Kavri service has no Supabase project configured."},
        {Answer::json(200, {{"supabase_url", "http://x"}, {"anon_key", ""}}), "The Kavri service has no Supabase project configured."},
    };
    for (const auto& c : cases) {
        standin.script("GET", "/auth/config", c.answer);
        EXPECT_EQ(run(auth_config(auth())).error(), c.sentence);
    }
    // One request for each case: a failure that was kept would make the later cases repeat the
    // first sentence and leave the count at 1.
    EXPECT_EQ(standin.count("GET", "/auth/config"), std::size(cases));
}

TEST_F(SignInClient, AuthConfigIsAskedOnceAfterItSucceeds) {
    ASSERT_TRUE(run(auth_config(auth())).has_value());
    auto again = run(auth_config(auth()));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->anon_key, "test-anon");
    EXPECT_EQ(standin.count("GET", "/auth/config"), 1u);
    EXPECT_FALSE(standin.requests()[0].header("authorization").has_value());
}

TEST_F(SignInClient, AnUnreachableOrSilentServiceNamesTheBase) {
    Answer silent = Answer::json(200, {});
    silent.delay = 5s;
    standin.script("GET", "/auth/config", silent);
    EXPECT_EQ(run(auth_config(auth())).error(), "Cannot reach the Kavri service on " + standin.base() + ".");
    ::setenv("KAVRI_BACKEND", "not a url", 1);
    // The same auth state now names the new address, so KAVRI_BACKEND is read again for this call
    // and not kept from set-up. A value that is no URL counts as unreachable and appears in the
    // sentence as it stands.
    EXPECT_EQ(run(auth_config(auth())).error(), "Cannot reach the Kavri service on not a url.");
}

TEST_F(SignInClient, RefusalMessagesComeFromTheFirstStringKey) {
    struct Case { nlohmann::json body; std::string message; };
    // error_description comes first, and msg and message both come before error. A key whose value
    // is not a string is skipped and does not end the search: with 5 in error_description the text
    // comes from msg. With no string to find, or with an array as the body, the message is empty.
    const Case cases[] = {
        {{{"error_description", "d"}, {"msg", "m"}, {"message", "x"}, {"error", "e"}}, "d"},
        {{{"error_description", 5}, {"msg", "m"}, {"error", "e"}}, "m"},
        {{{"message", "x"}, {"error", "e"}}, "x"},
        {{{"error", "e"}}, "e"},
        {{{"error", {{"nested", true}}}}, ""},
        {nlohmann::json::array({"x"}), ""},
    };
    Project project{standin.base() + "//", "test-anon"};
    for (const auto& c : cases) {
        standin.script("POST", "/auth/v1/thing", Answer::json(422, c.body));
        auto r = run(auth_service_post(auth(), project, "thing", "{}"));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(std::get<AuthError::Refused>(r.error().kind).message, c.message) << c.body.dump();
    }
    standin.script("POST", "/auth/v1/thing", Answer::text(500, "<html>oops</html>", "text/html"));
    auto html = run(auth_service_post(auth(), project, "thing", "{}"));
    // The body is not JSON and so yields no message. The sentence is the one for an empty message
    // and not the offline one, because even a 500 is an answer from the service.
    EXPECT_EQ(auth_error_text(html.error()), "Sign-in failed.");
    // The trailing slashes of the project address are dropped.
    EXPECT_EQ(standin.count("POST", "/auth/v1/thing"), std::size(cases) + 1);
}

class SignInCommands : public AuthHarness {};

TEST_F(SignInCommands, SignInSendsTheTrimmedEmailStoresTheSessionAndAnnouncesIt) {
    // The email loses the white space around it, while the password goes out byte for byte, since
    // a space can be part of a password. The body check below pins both.
    auto account = run(commands::sign_in(auth(), "  ada@example.com\t", " pass word "));
    ASSERT_TRUE(account.has_value()) << account.error();
    EXPECT_EQ(*account, (Account{"user-1", "ada@example.com"}));
    EXPECT_EQ(write_sign_in_result(*account), R"({"id":"user-1","email":"ada@example.com"})");
    auto posts = standin.requests("POST", "/auth/v1/token?grant_type=password");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body, R"({"email":"ada@example.com","password":" pass word "})");
    EXPECT_EQ(posts[0].header("apikey"), "test-anon");
    EXPECT_EQ(posts[0].header("content-type"), "application/json");
    EXPECT_TRUE(load_session(auth()).has_value());
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].name, "auth-changed");
    EXPECT_EQ(events()[0].payload, R"({"id":"user-1","email":"ada@example.com"})");
}

TEST_F(SignInCommands, SignInFailuresGiveTheirSentenceAndStoreNothing) {
    struct Case { Answer answer; std::string sentence; };
    Answer silent = token_answer("late");
    silent.delay = 5s;
    // The silent row delays its answer by 5 s, longer than the client waits. An empty 200 is no
    // success, because it holds no session, and the last row has both tokens but no user to build
    // the account from.
    const Case cases[] = {
        {silent, "No connection to the sign-in service."},
        {Answer::json(400, {{"error_description", "Invalid login credentials"}}), "That email and password do not match."},
        {Answer::text(200, ""), "The sign-in service answered in a shape Kavri does not know."},
        {Answer::json(200, {{"access_token", "a"}, {"refresh_token", "r"}}), "The sign-in service answered in a shape Kavri does not know."},
    };
    for (const auto& c : cases) {
        standin.script("POST", "/auth/v1/token?grant_type=password", c.answer);
        EXPECT_EQ(run(commands::sign_in(auth(), "a@b", "")).error(), c.sentence);
    }
    EXPECT_FALSE(load_session(auth()).has_value());
    EXPECT_TRUE(events().empty());
}

TEST_F(SignInCommands, SignUpWithAnImmediateSession) {
    auto result = run(commands::sign_up(auth(), "ada@example.com ", "secret"));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(write_sign_up_result(*result),
              R"({"account":{"id":"user-1","email":"ada@example.com"},"needs_confirmation":false})");
    auto posts = standin.requests("POST", "/auth/v1/signup");
    ASSERT_EQ(posts.size(), 1u);
    const std::string port = std::to_string(standin.port());
    EXPECT_EQ(posts[0].target, "/auth/v1/signup?redirect_to=http%3A%2F%2F127.0.0.1%3A" + port + "%2Fauth%2Fconfirmed");
    EXPECT_EQ(posts[0].body, R"({"email":"ada@example.com","password":"secret"})");
    EXPECT_TRUE(load_session(auth()).has_value());
    ASSERT_EQ(events().size(), 1u);
}

TEST_F(SignInCommands, SignUpThatWaitsForAConfirmationMail) {
    ::setenv("KAVRI_BACKEND", (standin.base() + "///").c_str(), 1);  // the redirect still has one "/"
    // The service's own paths are not trimmed either.
    standin.script("GET", "////auth/config", Answer::json(200, {{"supabase_url", standin.base()}, {"anon_key", "test-anon"}}));
    // A user at the top level with an identity and without an access token means that the account
    // exists but still waits for its mail. There is no token to store, so nobody is signed in and
    // nothing is announced.
    standin.script("POST", "/auth/v1/signup*", Answer::json(200, {{"id", "new-user"}, {"identities", {{{"provider", "email"}}}}}));
    auto result = run(commands::sign_up(auth(), "new@example.com", "secret"));
    ASSERT_TRUE(result.has_value()) << result.error();
    // The email is empty although one was typed: the account is built from the answer, and this
    // answer carries no email.
    EXPECT_EQ(write_sign_up_result(*result), R"({"account":{"id":"new-user","email":""},"needs_confirmation":true})");
    const std::string port = std::to_string(standin.port());
    EXPECT_EQ(standin.requests("POST", "/auth/v1/signup").at(0).target,
              "/auth/v1/signup?redirect_to=http%3A%2F%2F127.0.0.1%3A" + port + "%2Fauth%2Fconfirmed");
    EXPECT_FALSE(load_session(auth()).has_value());
    EXPECT_TRUE(events().empty());
}

TEST_F(SignInCommands, SignUpAnswersThatAreNotAnAccount) {
    struct Case { Answer answer; std::string sentence; };
    // A 200 alone does not mean that an account was made: an empty list of identities tells that
    // the address is already taken. The 422 row takes the way through auth_error_text instead,
    // which is why its sentence lacks the advice to sign in.
    const Case cases[] = {
        {Answer::json(200, {{"id", "u"}, {"identities", nlohmann::json::array()}}),
         "There is already an account with that email. Sign in instead."},
        {Answer::json(200, {{"access_token", nullptr}, {"id", "u"}}), "The sign-in service answered in a shape Kavri does not know."},
        {Answer::text(200, "not json"), "The sign-in service answered in a shape Kavri does not know."},
        {Answer::json(422, {{"msg", "User already registered"}}), "There is already an account with that email."},
    };
    for (const auto& c : cases) {
        standin.script("POST", "/auth/v1/signup*", c.answer);
        EXPECT_EQ(run(commands::sign_up(auth(), "a@b", "secret")).error(), c.sentence);
    }
    EXPECT_FALSE(load_session(auth()).has_value());
}

TEST_F(SignInCommands, ResetPasswordSendsTheMailRequestAndIgnoresTheAnswer) {
    standin.script("POST", "/auth/v1/recover*", Answer::text(200, ""));
    // An empty 200 is enough here, although sign_in refuses the same answer, because there is
    // nothing to read from it. The status still counts, as the 429 further down shows.
    EXPECT_TRUE(run(commands::reset_password(auth(), " ada@example.com")).has_value());
    auto posts = standin.requests("POST", "/auth/v1/recover");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body, R"({"email":"ada@example.com"})");
    EXPECT_TRUE(posts[0].target.ends_with("%2Fauth%2Freset"));
    standin.script("POST", "/auth/v1/recover*", Answer::json(429, {{"msg", "Email rate limit exceeded"}}));
    EXPECT_EQ(run(commands::reset_password(auth(), "a@b")).error(), "Too many tries. Wait a minute and try again.");
}

TEST_F(SignInCommands, SignOutTellsTheServiceAndAlwaysSignsOut) {
    sign_in_with(session(-100, "stale-token"));
    run(commands::sign_out(auth()));
    auto posts = standin.requests("POST", "/auth/v1/logout?scope=local");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].header("authorization"), "Bearer stale-token");  // not refreshed first
    EXPECT_EQ(posts[0].header("apikey"), "test-anon");
    EXPECT_TRUE(posts[0].body.empty());
    EXPECT_FALSE(load_session(auth()).has_value());
    EXPECT_FALSE(std::filesystem::exists(session_file()));
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].payload, "null");
}

TEST_F(SignInCommands, SignOutWithNobodySignedInSendsNoLogoutButStillAnnounces) {
    run(commands::sign_out(auth()));
    EXPECT_EQ(standin.count("POST", "/auth/v1/logout"), 0u);
    // The project settings are fetched even though there is no session to end. The logout itself
    // needs a stored token to send and is left out.
    EXPECT_EQ(standin.count("GET", "/auth/config"), 1u);
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].payload, "null");
}

TEST_F(SignInCommands, SignOutGivesUpOnASilentServiceAfterItsTimeout) {
    sign_in_with(session(3600));
    Answer silent = Answer::text(204, "");
    // The service would answer after 5 s and the check allows 3 s, so the sign-out has to stop
    // waiting by itself. The session is dropped although no reply came.
    silent.delay = 5s;
    standin.script("POST", "/auth/v1/logout?scope=local", silent);
    auto start = std::chrono::steady_clock::now();
    run(commands::sign_out(auth()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_FALSE(load_session(auth()).has_value());
}

TEST_F(SignInCommands, AccessTokenAndAuthState) {
    EXPECT_EQ(run(commands::access_token(auth())).error(), "Sign in to use Kavri.");
    EXPECT_EQ(write_auth_state(run(commands::auth_state(auth()))), "null");
    // With nobody signed in, both commands answer from the local state alone, without even asking
    // for /auth/config.
    EXPECT_TRUE(standin.requests().empty());

    sign_in_with(session(3600, "tok"));
    EXPECT_EQ(run(commands::access_token(auth())), "tok");
    EXPECT_EQ(write_text_result(*run(commands::access_token(auth()))), "\"tok\"");
    EXPECT_EQ(run(commands::auth_state(auth())), (Account{"user-1", "ada@example.com"}));
}

TEST_F(SignInCommands, AuthStateKeepsTheAccountOfflineAndDropsItWhenRefused) {
    // With no seconds left, auth_state has to try a refresh first. Silence proves nothing against
    // the session, so the account is still reported and the token stays stale. That makes the
    // second call try again, and its 400 ends the session.
    sign_in_with(session(0));
    Answer silent = token_answer("late");
    silent.delay = 5s;
    standin.script("POST", "/auth/v1/token?grant_type=refresh_token", silent);
    EXPECT_EQ(run(commands::auth_state(auth())), (Account{"user-1", "ada@example.com"}));
    standin.script("POST", "/auth/v1/token?grant_type=refresh_token", Answer::json(400, {{"error", "invalid_grant"}}));
    EXPECT_EQ(run(commands::auth_state(auth())), std::nullopt);
    EXPECT_FALSE(load_session(auth()).has_value());
}

// A token or key with a control character would let its CR LF start a header of its own. Each
// one is refused where it comes in, so no request to the stand-in ever carries the smuggled
// header, not even the sign-out that sends the stored token.
TEST_F(SignInCommands, ATokenOrKeyWithAControlCharacterIsRefusedWhereItComesIn) {
    // An ordinary literal, so these are real CR and LF bytes. Dumping the body to JSON turns them
    // into escapes, which keeps the answer itself valid; the line break is back once the token is
    // decoded.
    const std::string smuggled = "acc-crlf\r\nX-Injected: yes";
    // Starts from a good answer and replaces one field, so a refusal can be due to that field
    // alone.
    auto answer_with = [&](const char* field) {
        auto a = token_answer("fine");
        auto body = nlohmann::json::parse(a.body);
        body[field] = smuggled;
        return Answer::json(200, body);
    };
    struct Case {
        const char* name;
        std::function<std::string()> act;  // the sentence the user gets
        std::string sentence;
    };
    const std::string shape(kUnknownShape);
    const Case cases[] = {
        {"session.json",
         [&] {
             std::filesystem::create_directories(session_file().parent_path());
             // The expiry lies an hour ahead, so it cannot be the reason for the refusal. Were the
             // file accepted, access_token would return this token without a refresh.
             std::ofstream(session_file()) << nlohmann::json{{"access_token", smuggled}, {"refresh_token", "r"},
                                                              {"expires_at", now.load() + 3600},
                                                              {"account", {{"id", "u"}, {"email", ""}}}}.dump();
             auth_state = make_auth();
             return run(commands::access_token(auth())).error();
         },
         "Sign in to use Kavri."},
        {"sign-in answer, access token",
         [&] {
             standin.script("POST", "/auth/v1/token?grant_type=password", answer_with("access_token"));
             return run(commands::sign_in(auth(), "ada@example.com", "pw")).error();
         },
         shape},
        {"sign-up answer, refresh token",
         [&] {
             standin.script("POST", "/auth/v1/signup*", answer_with("refresh_token"));
             return run(commands::sign_up(auth(), "ada@example.com", "pw")).error();
         },
         shape},
        {"refresh answer",
         [&] {
             sign_in_with(session(0));
             standin.script("POST", "/auth/v1/token?grant_type=refresh_token", answer_with("access_token"));
             return run(commands::access_token(auth())).error();
         },
         "Your session has expired. Please sign in again."},
        {"the sign-in service's key",
         [&] {
             standin.script("GET", "/auth/config",
                            Answer::json(200, {{"supabase_url", standin.base()}, {"anon_key", "test-anon\r\nX-Injected: yes"}}));
             // A state keeps the settings once they were fetched, so a new one makes sure that the
             // key scripted here is the one that gets read.
             auth_state = make_auth();
             return run(commands::sign_in(auth(), "ada@example.com", "pw")).error();
         },
         "The Kavri service answered /auth/config with something else."},
    };
    for (const auto& c : cases) {
        // Scripts, recorded requests, the session folder and the auth state are all reset, so that
        // a case neither meets the answers or the session of the one before nor has its requests
        // counted.
        standin.clear_script();
        standin.clear_requests();
        std::filesystem::remove_all(session_file().parent_path());
        auth_state = make_auth();
        EXPECT_EQ(c.act(), c.sentence) << c.name;
        EXPECT_FALSE(load_session(auth()).has_value()) << c.name;
        // A sign-out puts the stored token into its Authorization header, so it would show a token
        // that had been kept after all. With nothing stored, no logout may be posted.
        run(commands::sign_out(auth()));
        EXPECT_EQ(standin.count("POST", "/auth/v1/logout"), 0u) << c.name;
        for (const auto& r : standin.requests()) {
            EXPECT_FALSE(r.header("x-injected").has_value()) << c.name << ": " << r.target;
            // The values are searched as well, because a token whose line break was stripped or
            // escaped would start no header of its own and yet have been sent.
            for (const auto& [name, value] : r.headers) EXPECT_EQ(value.find("acc-crlf"), std::string::npos) << c.name;
        }
    }
}

TEST_F(SignInCommands, NoSecretReachesTheProcessOutput) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    (void)run(commands::sign_in(auth(), "ada@example.com", "hunter2-password"));
    // Two hours pass on the harness clock, so that a session of one hour is stale and access_token
    // goes through the refresh as well. Together with the sign-in before and the sign-out after
    // it, the output of all three is covered.
    now += 7200;
    (void)run(commands::access_token(auth()));
    run(commands::sign_out(auth()));
    const std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    // Each entry is looked for as a part of the output. "hunter2" is just the start of the
    // password, so a shortened copy of it would be found too.
    for (const char* secret : {"hunter2", "standin-access", "standin-refresh", "test-anon"})
        EXPECT_EQ(out.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace kavri::auth
