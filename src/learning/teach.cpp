/*
 * Sends an already encoded JSON body to the teaching endpoint and decodes the answer; errors of
 * the request itself pass through unchanged. `auth` is used by reference, so it must outlive the
 * coroutine.
 */
#include "learning/teach.hpp"

#include "auth/auth.hpp"
#include "service/authorized.hpp"
#include "service/backend.hpp"
#include "wire/codec.hpp"

namespace kavri::learning {

asio::awaitable<std::expected<TeachRes, service::ServiceError>> post_teach(auth::Auth& auth, std::string body) {
    auto request = service::backend_request("POST", "/teach", auth.setup().timeouts.course_step);
    service::attach_json(request, std::move(body));
    auto answer = co_await service::authorized_request(auth, std::move(request));
    if (!answer) co_return std::unexpected(answer.error());
    // A body error and a text that does not decode as TeachRes both end as the same incomplete
    // error.
    if (answer->body_error) co_return std::unexpected(service::ServiceError::incomplete());
    auto reply = wire::read_text<TeachRes>(answer->body);
    if (!reply) co_return std::unexpected(service::ServiceError::incomplete());
    co_return std::move(*reply);
}

}  // namespace kavri::learning
