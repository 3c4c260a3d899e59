#pragma once
// POST /teach with the signed-in token, the reply read whole as a TeachRes.
#include <asio/awaitable.hpp>

#include <expected>
#include <string>

#include "learning/records.hpp"
#include "service/service_error.hpp"

namespace kavri::auth {
class Auth;
}

namespace kavri::learning {

asio::awaitable<std::expected<TeachRes, service::ServiceError>> post_teach(auth::Auth& auth, std::string body);

}  // namespace kavri::learning
