#pragma once
// What a request on the user's behalf needs from sign-in. The sign-in module implements it, so
// the transport and the records know nothing of sessions.
#include <asio/awaitable.hpp>

#include <expected>
#include <string>

#include "service/backend.hpp"
#include "service/http.hpp"

namespace kavri::service {

class Credentials {
public:
    virtual ~Credentials() = default;
    virtual http::Client& http() const = 0;
    virtual const Timeouts& timeouts() const = 0;
    // A token fresh enough to send, or the sentence that says why there is none.
    virtual asio::awaitable<std::expected<std::string, std::string>> access_token() = 0;
    // The service answered 401 to a request that carried `token_sent`.
    virtual void token_refused(const std::string& token_sent) = 0;
};

}  // namespace kavri::service
