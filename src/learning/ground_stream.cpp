/*
 * Posts a question through an authorized request and relays the reply's pieces to the caller's
 * callback, so the return value tells only how the stream ended.
 */
#include "learning/ground_stream.hpp"

#include "auth/auth.hpp"
#include "service/authorized.hpp"
#include "service/backend.hpp"

namespace kavri::learning {

asio::awaitable<std::expected<bool, service::ServiceError>> ground_stream(auth::Auth& auth, std::string body,
                                                                          std::function<bool(std::string_view)> on_piece) {
    auto request = service::backend_request("POST", "/ground/stream", auth.setup().timeouts.question);
    service::attach_json(request, std::move(body));
    service::http::Handlers handlers;
    handlers.on_chunk = [on_piece = std::move(on_piece)](std::string_view piece) { return on_piece(piece); };
    auto answer = co_await service::authorized_request(auth, std::move(request), std::move(handlers));
    if (!answer) co_return std::unexpected(answer.error());
    // A broken body is a value, not an error, because pieces may already have reached on_piece;
    // the caller must decide what to do with them.
    const bool broken = answer->body_error.has_value();
    co_return broken;
}

}  // namespace kavri::learning
