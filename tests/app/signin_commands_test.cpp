// The sign-in commands as the pages call them: through the command table, arguments by key,
// answers in the pages' JSON shape, against the stand-in sign-in service.
#include "app/signin_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "core/command_table.hpp"
#include "core/runtime.hpp"
#include "fakes/auth_harness.hpp"

namespace {

using kavri::app::Answer;
using nlohmann::json;

// Adds a command table with its own runtime to the sign-in harness. The harness is set up first
// because the commands are registered with its auth() state.
class SigninCommands : public kavri::testing::AuthHarness {
protected:
    kavri::app::Runtime app_runtime{2, 1};
    kavri::app::CommandTable table{app_runtime};

    void SetUp() override {
        AuthHarness::SetUp();
        kavri::app::add_signin_commands(table, auth());
    }
    void TearDown() override {
        // The runtime stops before the harness is taken down, so that no command is still working
        // with the harness's state.
        app_runtime.stop();
        AuthHarness::TearDown();
    }

    // Turns the asynchronous reply into a return value by waiting up to ten seconds. The promise
    // is shared with the callback, so a reply that comes after the timeout still has somewhere to
    // go. A timeout is returned as the error "no answer".
    Answer call(const std::string& name, json args = json::object()) {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto answer = promise->get_future();
        EXPECT_TRUE(table.dispatch({name, "main", std::move(args)}, [promise](Answer a) { promise->set_value(std::move(a)); }));
        if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::unexpected("no answer");
        return answer.get();
    }
};

TEST_F(SigninCommands, SignInThenStateThenSignOutAnswerThePagesShapes) {
    EXPECT_EQ(call("auth_state"), Answer(json(nullptr)));

    // The account as its record writes it: the page gets these bytes.
    const auto account = kavri::shell::JsonText::written(R"({"id":"user-1","email":"ada@example.com"})");
    // The address carries a leading space and a final newline, and there is a key the command does
    // not know. The request checked below has the trimmed address and no extra key.
    EXPECT_EQ(call("sign_in", {{"email", " ada@example.com\n"}, {"password", "pw"}, {"extra", 1}}), Answer(account));
    auto grants = standin.requests("POST", "/auth/v1/token?grant_type=password");
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].json(), (json{{"email", "ada@example.com"}, {"password", "pw"}}));
    EXPECT_EQ(call("auth_state"), Answer(account));
    auto token = call("access_token");
    ASSERT_TRUE(token.has_value()) << token.error();
    EXPECT_TRUE(token->value().is_string());

    EXPECT_EQ(call("sign_out"), Answer(json(nullptr)));
    EXPECT_EQ(call("auth_state"), Answer(json(nullptr)));
    // Signed out, asking for the state is a normal answer of null, but asking for a token is an
    // error.
    EXPECT_EQ(call("access_token"), Answer(std::unexpected(std::string(kavri::auth::kSignInToUse))));

    // The lock guards the event list, which may be filled from another thread. Only the first and
    // last events are fixed: the account on signing in, null after signing out.
    std::lock_guard lock(events_mutex);
    ASSERT_GE(events_seen.size(), 2u);
    EXPECT_EQ(events_seen.front().name, "auth-changed");
    EXPECT_EQ(events_seen.front().payload, account.text());
    EXPECT_EQ(events_seen.back().payload, "null");
}

TEST_F(SigninCommands, ArgumentsAreReadInOrderAndTheFirstBadOneEndsTheCommand) {
    struct Case { const char* name; json args; std::string error; };
    const Case cases[] = {
        {"sign_in", json::object(), "invalid args `email` for command `sign_in`: command sign_in missing required key email"},
        {"sign_in", {{"email", "a@b"}}, "invalid args `password` for command `sign_in`: command sign_in missing required key password"},
        {"sign_up", {{"email", 7}, {"password", 8}}, "invalid args `email` for command `sign_up`"},
        {"reset_password", {{"email", nullptr}}, "invalid args `email` for command `reset_password`"},
    };
    // In the sign_up case both values are numbers, yet only email is reported. Errors are compared
    // by their start, so the last two cases leave the wording after the command name open.
    for (const auto& c : cases) {
        auto answer = call(c.name, c.args);
        ASSERT_FALSE(answer.has_value()) << c.name;
        EXPECT_TRUE(answer.error().starts_with(c.error)) << answer.error();
    }
    EXPECT_EQ(standin.requests().size(), 0u) << "nothing of the work is done";
}

TEST_F(SigninCommands, SignUpAndResetPasswordAnswerTheirShapes) {
    auto up = call("sign_up", {{"email", "ada@example.com"}, {"password", "long enough"}});
    ASSERT_TRUE(up.has_value()) << up.error();
    // Signing up nests the account beside a confirmation flag, whereas sign_in answers with the
    // account itself.
    EXPECT_EQ(*up, (json{{"account", {{"id", "user-1"}, {"email", "ada@example.com"}}}, {"needs_confirmation", false}}));
    EXPECT_EQ(call("reset_password", {{"email", "ada@example.com"}}), Answer(json(nullptr)));
}

TEST_F(SigninCommands, TheServiceCommandsAnswerThroughTheSameState) {
    auto health = call("service_health");
    ASSERT_TRUE(health.has_value()) << health.error();
    // Only the kind of value is checked, so the fields of the health answer can change without
    // breaking this test.
    EXPECT_TRUE(health->value().is_object());
}

}  // namespace
