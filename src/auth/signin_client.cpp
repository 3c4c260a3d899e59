/*
 * Talks to the hosted sign-in service and turns its answers into sessions or sentences for the
 * user. auth_config supplies the Project that the requests need; token_request posts a prepared
 * body through auth_service_post, checks the answer with read_token_answer and dates it with
 * session_from_token. Failures of those requests travel as AuthError until auth_error_text words
 * them, while auth_config reports finished sentences. The project cached in Auth is shared between
 * calls and guarded by project_mutex.
 */
#include "auth/signin_client.hpp"


#include "auth/auth.hpp"
#include "service/backend.hpp"

#include <fmt/format.h>

#include <limits>

namespace kavri::auth {
namespace {

using service::http::Failure;

// Lower-cases for the substring tests below. Their needles are ASCII, and the only non-ASCII
// character whose lower case is plain ASCII is the Kelvin sign, so this equals full lower-casing
// for these tests.
std::string lower_for_matching(std::string_view s) {
    // The output can only shrink: the Kelvin sign's bytes E2 84 AA become one k, and i += 2 plus
    // the loop's own step passes all three. Other non-ASCII bytes are copied unchanged.
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x84 &&
            static_cast<unsigned char>(s[i + 2]) == 0xAA) {
            out.push_back('k');
            i += 2;
        } else if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// Takes the first of the four keys that holds a string, so
// {"error":"invalid_grant","error_description":"Invalid login"} gives "Invalid login". A key with
// another type is passed over. No match, or a value that is not an object, gives an empty message,
// for which auth_error_text has a general sentence.
std::string refusal_message(const wire::Json& value) {
    if (!value.is_object()) return {};
    for (const char* key : {"error_description", "msg", "message", "error"}) {
        auto it = value.find(key);
        if (it != value.end() && it->is_string()) return it->get<std::string>();
    }
    return {};
}

}  // namespace

// The quotes around keys and values come from wire::to_text; the code here adds just braces,
// commas and colons. An empty list gives {}.
std::string json_object(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : members) {
        if (!first) out += ',';
        first = false;
        out += wire::to_text(std::string(key));
        out += ':';
        out += wire::to_text(std::string(value));
    }
    out += '}';
    return out;
}

std::string credentials_body(std::string_view email, std::string_view password) {
    return json_object({{"email", email}, {"password", password}});
}
std::string email_body(std::string_view email) { return json_object({{"email", email}}); }
std::string refresh_body(std::string_view refresh_token) { return json_object({{"refresh_token", refresh_token}}); }
std::string pkce_body(std::string_view auth_code, std::string_view code_verifier) {
    return json_object({{"auth_code", auth_code}, {"code_verifier", code_verifier}});
}

// auth_service_post appends "/auth/v1/" to the result, so a slash left here would double up in the
// path. Text made of slashes alone becomes empty.
std::string trim_trailing_slashes(std::string_view url) {
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    return std::string(url);
}

std::string form_urlencode(std::string_view text) {
    std::string out;
    // Reading the bytes as unsigned keeps those above 0x7F at two hex digits: é, bytes C3 A9,
    // becomes %C3%A9. A literal plus is escaped because a plus stands for a space: "a b+" becomes
    // a+b%2B.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_')
            out.push_back(static_cast<char>(c));
        else if (c == ' ')
            out.push_back('+');
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

asio::awaitable<std::expected<Project, std::string>> auth_config(Auth& auth) {
    {
        // The lock covers the cache look-up and ends before the request, so the mutex is not held
        // while the coroutine is suspended. Calls that overlap before the first success may each
        // fetch, and the last one to finish stays cached.
        std::lock_guard lock(auth.project_mutex);
        if (auth.project) co_return *auth.project;
    }
    service::http::Request request;
    request.url = service::backend_base() + "/auth/config";
    request.timeout = auth.setup().timeouts.auth_config;
    request.fresh_connection = true;
    auto result = co_await auth.http().send(std::move(request));
    if (!result) {
        const auto& error = result.error();
        // A head without a body still shows that the service answered, so its status picks the
        // sentence: 503 is a refusal to say, 200 with a lost body is an unusable answer. Without a
        // head the service counts as unreachable.
        const bool head = error.failure == Failure::BodyFailed && error.head;
        if (!head) co_return std::unexpected(fmt::format("Cannot reach the Kavri service on {}.", service::backend_base()));
        if (error.head->status >= 400 && error.head->status <= 599)
            co_return std::unexpected(fmt::format("The Kavri service would not say how to sign in ({}).", error.head->status));
        co_return std::unexpected(std::string("The Kavri service answered /auth/config with something else."));
    }
    if (result->head.status >= 400 && result->head.status <= 599)
        co_return std::unexpected(fmt::format("The Kavri service would not say how to sign in ({}).", result->head.status));
    auto project = wire::read_text<Project>(result->body);
    // The key goes into a header of every sign-in request.
    if (!project || !header_safe(project->anon_key))
        co_return std::unexpected(std::string("The Kavri service answered /auth/config with something else."));
    // Fields that are present but blank are told apart from a malformed answer. Like the failures
    // above, this returns before the cache is written, so a later call asks again.
    if (project->supabase_url.empty() || project->anon_key.empty())
        co_return std::unexpected(std::string("The Kavri service has no Supabase project configured."));
    std::lock_guard lock(auth.project_mutex);
    auth.project = *project;
    co_return std::move(*project);
}

asio::awaitable<std::expected<wire::Json, AuthError>> auth_service_post(Auth& auth, const Project& project,
                                                                        std::string_view path, std::string body) {
    service::http::Request request;
    request.method = "POST";
    request.url = trim_trailing_slashes(project.supabase_url) + "/auth/v1/" + std::string(path);
    request.headers.push_back({"apikey", project.anon_key});
    service::attach_json(request, std::move(body));
    request.timeout = auth.setup().timeouts.sign_in_service;
    request.fresh_connection = true;
    request.carries_secret = true;
    auto result = co_await auth.http().send(std::move(request));
    long status = 0;
    wire::Json value = nullptr;
    if (result) {
        status = result->head.status;
        // A body that does not parse leaves value null and the status still decides: below 400 the
        // null goes back as a success, whose shape the caller has to judge; from 400 up it becomes
        // a refusal with an empty message.
        if (auto parsed = wire::parse_value(result->body)) value = std::move(*parsed);
    } else if (result.error().failure == Failure::BodyFailed && result.error().head) {
        status = result.error().head->status;  // an unreadable body counts as null
    } else {
        co_return std::unexpected(AuthError::offline());
    }
    if (status < 400) co_return value;
    co_return std::unexpected(AuthError::refused(refusal_message(value), status));
}

Session session_from_token(const TokenRes& token, std::int64_t now_s) {
    std::int64_t expires_at = 0;
    if (token.expires_at) {
        expires_at = *token.expires_at;
    } else {
        // Reached when the service gave no absolute expiry, which would win. The lifetime counts
        // from now_s and is one hour if missing: 1,700,000,000 + 3,600 gives 1,700,003,600.
        const std::int64_t lifetime = token.expires_in.value_or(3600);
        // expires_in is outside input: a sum past the 64-bit range stays at its end, so a huge
        // lifetime never turns into a session that expired long ago (or the other way round).
        if (__builtin_add_overflow(now_s, lifetime, &expires_at))
            expires_at = lifetime > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return Session{token.access_token, token.refresh_token, expires_at,
                   Account{token.user.id, token.user.email.value_or("")}};
}

std::optional<TokenRes> read_token_answer(const wire::Json& answer) {
    auto token = wire::read_value<TokenRes>(answer);
    if (!token || !header_safe(token->access_token) || !header_safe(token->refresh_token)) return std::nullopt;
    return std::move(*token);
}

asio::awaitable<std::expected<Session, AuthError>> token_request(Auth& auth, const Project& project,
                                                                 std::string_view grant, std::string body) {
    auto answer = co_await auth_service_post(auth, project, fmt::format("token?grant_type={}", grant), std::move(body));
    if (!answer) co_return std::unexpected(answer.error());
    auto token = read_token_answer(*answer);
    // The request was accepted but its tokens cannot be used, so this is a refusal with status 0.
    // auth_error_text finds none of its phrases in kUnknownShape and shows that sentence
    // unchanged.
    if (!token) co_return std::unexpected(AuthError::refused(std::string(kUnknownShape)));
    co_return session_from_token(*token, auth.now_s());
}

std::string auth_error_text(const AuthError& error) {
    const auto* refused = std::get_if<AuthError::Refused>(&error.kind);
    if (refused == nullptr) return std::string(kNoSignInService);
    const std::string m = lower_for_matching(refused->message);
    auto has = [&](std::string_view needle) { return m.find(needle) != std::string::npos; };
    // The first match wins, so the order matters: a message with both "invalid login" and
    // "password" gets the mismatch sentence, not the advice to choose a longer one.
    if (has("invalid login")) return "That email and password do not match.";
    if (has("email not confirmed")) return "Check your email and confirm the address first.";
    if (has("already registered")) return "There is already an account with that email.";
    // The second condition keeps unrelated password messages out; "Password should be at least 6
    // characters" passes through the 6.
    if (has("password") && (has("6") || has("short") || has("weak"))) return "Choose a longer password.";
    if (has("rate limit")) return "Too many tries. Wait a minute and try again.";
    if (has("valid email") || has("invalid format")) return "That does not look like an email address.";
    if (!refused->message.empty()) return refused->message;
    return "Sign-in failed.";
}

}  // namespace kavri::auth
