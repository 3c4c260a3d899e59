#pragma once
// The sign-in commands of the pages. Each is a coroutine to spawn as the command's own task; the
// error is the sentence for the page. Results are written with the writers of auth/records.hpp.
#include "auth/auth.hpp"

#include <asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>

namespace kavri::auth::commands {

// sign_in {email, password} -> Account (write_sign_in_result)
asio::awaitable<std::expected<Account, std::string>> sign_in(Auth& auth, std::string email, std::string password);
// sign_up {email, password} -> SignUpResult (write_sign_up_result)
asio::awaitable<std::expected<SignUpResult, std::string>> sign_up(Auth& auth, std::string email, std::string password);
// reset_password {email} -> null
asio::awaitable<std::expected<void, std::string>> reset_password(Auth& auth, std::string email);
// sign_out -> null; never fails
asio::awaitable<void> sign_out(Auth& auth);
// access_token -> the token text (write_text_result)
asio::awaitable<std::expected<std::string, std::string>> access_token(Auth& auth);
// auth_state -> Account or null (write_auth_state); never fails
asio::awaitable<std::optional<Account>> auth_state(Auth& auth);

// Helpers of the commands above.
std::string trim_email(std::string_view email);  // Unicode White_Space off both ends
std::string auth_page_url(std::string_view page);
std::string with_redirect_to(std::string_view path, std::string_view url);

}  // namespace kavri::auth::commands
