#pragma once
// Requests to the Kavri service with the signed-in bearer token, judged by the service's error
// rule.
#include "service/credentials.hpp"
#include "service/http.hpp"
#include "service/service_error.hpp"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kavri::service {

struct Answer {
    http::Head head;  // status 200-299
    std::string body;  // the whole body, unless the caller streamed it through on_chunk
    // Set when the body broke off or ran out of time after the head; the caller decides
    // what that means (usually ServiceError::Incomplete).
    std::optional<std::string> body_error;
};

// The most of an answer that is held in memory: a body read whole (a 2xx answer that is not
// streamed) and the body of a failed status, whose detail is a sentence. Reading stops at the
// bound: a 2xx answer then comes back with `body_error` set to kBodyOverBound and the bytes up to
// the bound, and a failed status is judged as one without a detail.
inline constexpr std::size_t kMaxAnswerBody = 16u << 20;
inline constexpr std::size_t kMaxErrorBody = 1u << 20;
inline constexpr std::string_view kBodyOverBound = "the body is longer than Kavri reads";

// Sends `prepared` once with a fresh token. For a 2xx answer the body goes to `body.on_chunk`
// as it arrives (or is collected); for any other status it is read here for its detail.
asio::awaitable<std::expected<Answer, ServiceError>> authorized_request(Credentials& credentials, http::Request prepared,
                                                                       http::Handlers body = {},
                                                                       http::CancelFlag cancel = {});

}  // namespace kavri::service
