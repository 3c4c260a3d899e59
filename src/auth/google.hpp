#pragma once
// Google sign-in: PKCE (S256) through the hosted sign-in service, the system browser, and a
// loopback listener on 127.0.0.1:38917 that takes the code back.
#include "auth/auth.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <expected>
#include <optional>
#include <string>

namespace kavri::auth {

struct Pkce {
    std::string verifier;   // 64 characters
    std::string challenge;  // 43 characters
};
// From 48 random bytes; none when no randomness is available.
std::optional<Pkce> make_pkce();
Pkce pkce_from_bytes(const unsigned char (&random)[48]);
// base64url(SHA-256(verifier)) without padding.
std::string challenge_of(std::string_view verifier);

std::string redirect_address();
// {supabase_url}/auth/v1/authorize?provider=google&redirect_to=…&code_challenge=…&code_challenge_method=s256
std::expected<std::string, std::string> authorize_address(std::string_view supabase_url, std::string_view challenge);

// The first value of `name` in a form-urlencoded query, decoded.
std::optional<std::string> query_value(std::string_view query, std::string_view name);
inline constexpr std::string_view kNoCodeError = "Google sign-in came back without a code.";

// What came back to the listener: the code, or the sentence of the failure. With a code, the
// browser's connection is still open and waits for the outcome of the exchange.
struct Callback {
    std::expected<std::string, std::string> code;
    std::optional<asio::ip::tcp::socket> browser;
};
// Serves the listener until a request for /callback. Connections are served side by side, at most
// a few at once (the oldest is dropped for a new one past that); each one's single read is
// bounded by 8,192 bytes and `read_timeout`. The connections still open end with the wait.
asio::awaitable<Callback> serve_google_callback(asio::ip::tcp::acceptor& listener, std::chrono::milliseconds read_timeout);
// Answers the waiting browser with the signed-in page, or the failure page, and closes it.
asio::awaitable<void> answer_browser(Callback& callback, bool signed_in);

namespace commands {
// sign_in_with_google -> Account (write_sign_in_result)
asio::awaitable<std::expected<Account, std::string>> sign_in_with_google(Auth& auth);
}

}  // namespace kavri::auth
