#pragma once
// POST /ground/stream with the signed-in token; the reply's body is handed on piece by piece
// (on the HTTP client's thread) as it arrives.
#include <asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "service/service_error.hpp"

namespace kavri::auth {
class Auth;
}

namespace kavri::learning {

// The request's failure, or whether the body broke off, ran out of time or was stopped by
// `on_piece` answering false (true), or ended (false).
asio::awaitable<std::expected<bool, service::ServiceError>> ground_stream(auth::Auth& auth, std::string body,
                                                                          std::function<bool(std::string_view)> on_piece);

}  // namespace kavri::learning
