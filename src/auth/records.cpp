/*
 * Turns the sign-in records into JSON text; whatever carries a bare account goes through
 * write_account, so an account has the same shape in each result, and a missing one becomes the
 * literal null.
 */
#include "auth/records.hpp"

namespace kavri::auth {

std::string write_account(const Account& account) { return wire::to_text(account); }
std::string write_sign_in_result(const Account& account) { return write_account(account); }
std::string write_auth_state(const std::optional<Account>& account) {
    return account ? write_account(*account) : std::string("null");
}
std::string write_sign_up_result(const SignUpResult& result) { return wire::to_text(result); }
std::string write_text_result(std::string_view text) { return wire::to_text(std::string(text)); }

std::string auth_changed_payload(const std::optional<Account>& account) { return write_auth_state(account); }

}  // namespace kavri::auth
