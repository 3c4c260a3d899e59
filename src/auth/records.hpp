#pragma once
// The sign-in records: what the sign-in service answers, the account the pages see, and the
// session kept in session.json.
#include "wire/codec.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kavri::auth {

// The sign-in service's configuration, from the Kavri service's /auth/config.
struct Project {
    std::string supabase_url;
    std::string anon_key;
    static constexpr std::string_view wire_name = "Project";
    static constexpr auto fields() {
        using namespace wire::rules;
        return std::tuple{required("supabase_url", &Project::supabase_url), required("anon_key", &Project::anon_key)};
    }
};

struct UserRes {
    std::string id;
    std::optional<std::string> email;
    std::optional<std::vector<wire::Json>> identities;  // only "present and empty" is ever used
    static constexpr std::string_view wire_name = "UserRes";
    static constexpr auto fields() {
        using namespace wire::rules;
        return std::tuple{required("id", &UserRes::id), defaults_none("email", &UserRes::email),
                          defaults_none("identities", &UserRes::identities)};
    }
};

struct TokenRes {
    std::string access_token;
    std::string refresh_token;
    std::optional<std::int64_t> expires_in;
    std::optional<std::int64_t> expires_at;
    UserRes user;
    static constexpr std::string_view wire_name = "TokenRes";
    static constexpr auto fields() {
        using namespace wire::rules;
        return std::tuple{required("access_token", &TokenRes::access_token),
                          required("refresh_token", &TokenRes::refresh_token),
                          defaults_none("expires_in", &TokenRes::expires_in),
                          defaults_none("expires_at", &TokenRes::expires_at), required("user", &TokenRes::user)};
    }
};

struct Account {
    std::string id;
    std::string email;  // empty when the sign-in service gave none
    bool operator==(const Account&) const = default;
    static constexpr std::string_view wire_name = "Account";
    static constexpr auto fields() {
        using namespace wire::rules;
        return std::tuple{required("id", &Account::id), required("email", &Account::email)};
    }
};

// The sign-in module's session (not the bar's kavri::Session).
struct Session {
    std::string access_token;
    std::string refresh_token;
    std::int64_t expires_at = 0;  // Unix seconds
    Account account;
    bool operator==(const Session&) const = default;
    static constexpr std::string_view wire_name = "Session";
    static constexpr auto fields() {
        using namespace wire::rules;
        return std::tuple{required("access_token", &Session::access_token),
                          required("refresh_token", &Session::refresh_token),
                          required("expires_at", &Session::expires_at), required("account", &Session::account)};
    }
};

struct SignUpResult {
    std::optional<Account> account;  // written as null when none
    bool needs_confirmation = false;
    static constexpr std::string_view wire_name = "SignUpResult";
    static constexpr auto fields() {
        using namespace wire::rules;
        return std::tuple{optional("account", &SignUpResult::account),
                          required("needs_confirmation", &SignUpResult::needs_confirmation)};
    }
};

// Results of the sign-in commands, as compact JSON text.
std::string write_account(const Account& account);
std::string write_sign_in_result(const Account& account);
std::string write_auth_state(const std::optional<Account>& account);
std::string write_sign_up_result(const SignUpResult& result);
std::string write_text_result(std::string_view text);
// The auth-changed payload as JSON text: the account, or null.
std::string auth_changed_payload(const std::optional<Account>& account);

}  // namespace kavri::auth
