/*
 * Runs the e-mail and session commands for the pages as coroutines. Those that talk to the sign-in
 * service first await the configuration from auth_config, then post through the signin_client
 * helpers, except sign_out, which builds its own request. A session won by signing in or up goes
 * to store_session, and sign_out stores an empty one, so Auth holds the state they share. Service
 * errors pass through auth_error_text before they reach the caller.
 */
#include "auth/commands.hpp"

#include "auth/signin_client.hpp"
#include "auth/text.hpp"
#include "service/backend.hpp"

namespace kavri::auth::commands {
// Both helpers return the byte length of the white space at their end, so a multi-byte space comes
// off whole, and zero ends the loop. An input of nothing but white space gives an empty string.
std::string trim_email(std::string_view email) {
    while (std::size_t n = white_space_at(email)) email.remove_prefix(n);
    while (std::size_t n = white_space_before_end(email)) email.remove_suffix(n);
    return std::string(email);
}

std::string auth_page_url(std::string_view page) {
    // Trimming first keeps a base that ends in a slash from giving two: the page "reset" ends up
    // under "/auth/reset" either way.
    return trim_trailing_slashes(service::backend_base()) + "/auth/" + std::string(page);
}

std::string with_redirect_to(std::string_view path, std::string_view url) {
    // The encoding keeps a "?" or "&" inside the address from splitting the parameter. The path
    // must come without a query of its own, because the "?" is added unconditionally.
    return std::string(path) + "?redirect_to=" + form_urlencode(url);
}

asio::awaitable<std::expected<Account, std::string>> sign_in(Auth& auth, std::string email, std::string password) {
    auto project = co_await auth_config(auth);
    if (!project) co_return std::unexpected(project.error());
    const std::string trimmed = trim_email(email);
    auto session = co_await token_request(auth, *project, "password",
                                          credentials_body(trimmed, password));
    if (!session) co_return std::unexpected(auth_error_text(session.error()));
    // Copied out before the next line moves the session away.
    Account account = session->account;
    store_session(auth, std::move(*session));
    co_return account;
}

asio::awaitable<std::expected<SignUpResult, std::string>> sign_up(Auth& auth, std::string email, std::string password) {
    auto project = co_await auth_config(auth);
    if (!project) co_return std::unexpected(project.error());
    const std::string path = with_redirect_to("signup", auth_page_url("confirmed"));
    const std::string trimmed = trim_email(email);
    auto answer = co_await auth_service_post(auth, *project, path,
                                             credentials_body(trimmed, password));
    if (!answer) co_return std::unexpected(auth_error_text(answer.error()));
    // An answer with a token means the account can be used at once, so the session is stored here.
    if (answer->is_object() && answer->contains("access_token")) {
        auto token = read_token_answer(*answer);
        if (!token) co_return std::unexpected(std::string(kUnknownShape));
        Session session = session_from_token(*token, auth.now_s());
        Account account = session.account;
        store_session(auth, std::move(session));
        co_return SignUpResult{account, false};
    }
    auto user = wire::read_value<UserRes>(*answer);
    if (!user) co_return std::unexpected(std::string(kUnknownShape));
    // A present but empty identity list is read as an existing account; an absent list passes on
    // to the result below.
    if (user->identities && user->identities->empty())
        co_return std::unexpected(std::string("There is already an account with that email. Sign in instead."));
    // The true flag goes with the path that stores no session.
    co_return SignUpResult{Account{user->id, user->email.value_or("")}, true};
}

asio::awaitable<std::expected<void, std::string>> reset_password(Auth& auth, std::string email) {
    auto project = co_await auth_config(auth);
    if (!project) co_return std::unexpected(project.error());
    const std::string path = with_redirect_to("recover", auth_page_url("reset"));
    auto answer = co_await auth_service_post(auth, *project, path, email_body(trim_email(email)));
    if (!answer) co_return std::unexpected(auth_error_text(answer.error()));
    co_return std::expected<void, std::string>{};
}

asio::awaitable<void> sign_out(Auth& auth) {
    auto session = load_session(auth);
    auto project = co_await auth_config(auth);
    if (session && project) {
        service::http::Request request;
        request.method = "POST";
        request.url = trim_trailing_slashes(project->supabase_url) + "/auth/v1/logout?scope=local";
        request.headers.push_back({"apikey", project->anon_key});
        request.headers.push_back({"Authorization", "Bearer " + session->access_token});
        request.timeout = auth.setup().timeouts.sign_out;
        request.fresh_connection = true;
        request.carries_secret = true;
        (void)co_await auth.http().send(std::move(request));  // whatever it answers, the user is signed out
    }
    // Runs even when the session or configuration was missing and no logout request went out.
    store_session(auth, std::nullopt);
}

asio::awaitable<std::expected<std::string, std::string>> access_token(Auth& auth) {
    co_return co_await fresh_access_token(auth);
}

asio::awaitable<std::optional<Account>> auth_state(Auth& auth) {
    auto before = load_session(auth);
    if (!before) co_return std::nullopt;
    auto token = co_await fresh_access_token(auth);
    // Read again because the session may have been cleared or replaced during the await; if it is
    // gone, the answer is signed out even though one existed before.
    auto after = load_session(auth);
    if (!after) co_return std::nullopt;
    co_return token ? after->account : before->account;
}

}  // namespace kavri::auth::commands
