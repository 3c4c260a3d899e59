#pragma once
// The client of the hosted sign-in service, and the Kavri service's /auth/config that names it.
#include "auth/records.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kavri::auth {

class Auth;

struct AuthError {
    struct Offline {};
    struct Refused {
        std::string message;
        long status = 0;  // the answer's status; 0 when it came with a success status
    };
    std::variant<Offline, Refused> kind;
    static AuthError offline() { return {Offline{}}; }
    static AuthError refused(std::string message, long status = 0) { return {Refused{std::move(message), status}}; }
};

inline constexpr std::string_view kUnknownShape = "The sign-in service answered in a shape Kavri does not know.";

// The Project, fetched once per process and cached; a failure is the user's sentence.
asio::awaitable<std::expected<Project, std::string>> auth_config(Auth& auth);
// POST {supabase_url without trailing "/"}/auth/v1/{path} with the apikey header and a JSON body.
asio::awaitable<std::expected<wire::Json, AuthError>> auth_service_post(Auth& auth, const Project& project,
                                                                        std::string_view path, std::string body);
// A token grant ("password", "pkce", "refresh_token") turned into a Session.
asio::awaitable<std::expected<Session, AuthError>> token_request(Auth& auth, const Project& project,
                                                                 std::string_view grant, std::string body);
Session session_from_token(const TokenRes& token, std::int64_t now_s);
// A token answer whose tokens can go into a header; none for any other answer.
std::optional<TokenRes> read_token_answer(const wire::Json& answer);
std::string auth_error_text(const AuthError& error);

// Compact JSON object of string members, in the order given.
std::string json_object(std::initializer_list<std::pair<std::string_view, std::string_view>> members);
// The grant and request bodies (built outside coroutines: GCC 12 cannot keep an
// initializer_list in a coroutine frame).
std::string credentials_body(std::string_view email, std::string_view password);
std::string email_body(std::string_view email);
std::string refresh_body(std::string_view refresh_token);
std::string pkce_body(std::string_view auth_code, std::string_view code_verifier);
// supabase_url with every trailing "/" removed.
std::string trim_trailing_slashes(std::string_view url);
// The application/x-www-form-urlencoded byte serialisation of one value.
std::string form_urlencode(std::string_view text);

}  // namespace kavri::auth
