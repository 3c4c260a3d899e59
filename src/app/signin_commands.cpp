/*
 * Registers the pages' sign-in and service commands as coroutine tasks, and relays notifications
 * to the shell. A handler that needs arguments reads them from the call's payload first, then
 * awaits its auth or service function and turns the outcome into an Answer. An error string passes
 * through unchanged, while a value goes through a writer whose JSON text becomes the answer. The
 * handlers hold the Auth by reference, so it must outlive the table and any task still running.
 * The relay shares one atomic pointer between attaching, detaching and emitting.
 */
#include "app/signin_commands.hpp"

#include <nlohmann/json.hpp>

#include "core/command_table.hpp"
#include "auth/commands.hpp"
#include "auth/google.hpp"
#include "auth/records.hpp"
#include "service/courses.hpp"
#include "service/records.hpp"
#include "wire/args.hpp"

namespace kavri::app {
namespace {

// The modules write their results as JSON text in the pages' shape; that text is the answer.
Answer json_of(std::string text) { return shell::JsonText::written(std::move(text)); }

template <class T, class Write>
Answer answer_of(const std::expected<T, std::string>& result, Write write) {
    // The writer runs only on a value, so it needs no error case of its own.
    if (!result) return std::unexpected(result.error());
    return json_of(write(*result));
}

// One name is both the command's key and the input to windows_for, so a command cannot be
// registered under one name with another's windows.
void add(CommandTable& table, const char* name, TaskHandler handler) {
    table.add_task(name, windows_for(name), std::move(handler));
}

}  // namespace

void EventRelay::emit(std::string_view event, std::string_view payload_json) const {
    // The pointer is loaded once, so a detach between the test and the call cannot make it null
    // here. The load does not keep the object alive: its owner must let running emits return
    // before destroying it.
    shell::Events* events = events_.load();
    if (events == nullptr) return;
    events->emit(event, shell::JsonText::written(std::string(payload_json)));
}

void add_signin_commands(CommandTable& table, auth::Auth& auth) {
    add(table, "sign_in", [&auth](CommandCall call) -> asio::awaitable<Answer> {
        const wire::Args args(call.name, call.payload);
        auto email = args.required<std::string>("email");
        if (!email) co_return std::unexpected(email.error());
        // Arguments are checked one after the other, so a payload that lacks both reports only the
        // email, and nothing is sent until both are present.
        auto password = args.required<std::string>("password");
        if (!password) co_return std::unexpected(password.error());
        auto account = co_await auth::commands::sign_in(auth, std::move(*email), std::move(*password));
        co_return answer_of(account, auth::write_sign_in_result);
    });
    add(table, "sign_up", [&auth](CommandCall call) -> asio::awaitable<Answer> {
        const wire::Args args(call.name, call.payload);
        auto email = args.required<std::string>("email");
        if (!email) co_return std::unexpected(email.error());
        auto password = args.required<std::string>("password");
        if (!password) co_return std::unexpected(password.error());
        auto result = co_await auth::commands::sign_up(auth, std::move(*email), std::move(*password));
        co_return answer_of(result, auth::write_sign_up_result);
    });
    add(table, "sign_in_with_google", [&auth](CommandCall) -> asio::awaitable<Answer> {
        auto account = co_await auth::commands::sign_in_with_google(auth);
        // The same writer as for a password sign-in, so the pages read one shape for both.
        co_return answer_of(account, auth::write_sign_in_result);
    });
    add(table, "reset_password", [&auth](CommandCall call) -> asio::awaitable<Answer> {
        const wire::Args args(call.name, call.payload);
        auto email = args.required<std::string>("email");
        if (!email) co_return std::unexpected(email.error());
        auto done = co_await auth::commands::reset_password(auth, std::move(*email));
        // Success carries no value to write; the page gets JSON null and tells failure apart by
        // the error alone.
        if (!done) co_return std::unexpected(done.error());
        co_return nlohmann::json(nullptr);
    });
    add(table, "sign_out", [&auth](CommandCall) -> asio::awaitable<Answer> {
        co_await auth::commands::sign_out(auth);
        co_return nlohmann::json(nullptr);
    });
    add(table, "access_token", [&auth](CommandCall) -> asio::awaitable<Answer> {
        auto token = co_await auth::commands::access_token(auth);
        co_return answer_of(token, [](const std::string& text) { return auth::write_text_result(text); });
    });
    add(table, "auth_state", [&auth](CommandCall) -> asio::awaitable<Answer> {
        auto account = co_await auth::commands::auth_state(auth);
        // This result has no error branch, so it goes to the writer directly and not through
        // answer_of.
        co_return json_of(auth::write_auth_state(account));
    });
    add(table, "courses", [&auth](CommandCall) -> asio::awaitable<Answer> {
        auto cards = co_await service::courses(auth);
        co_return answer_of(cards, service::write_courses);
    });
    add(table, "service_health", [&auth](CommandCall) -> asio::awaitable<Answer> {
        auto health = co_await service::service_health(auth);
        co_return answer_of(health, service::write_health);
    });
}

}  // namespace kavri::app
