#include "service/authorized.hpp"

namespace kavri::service {
namespace {

bool success(long status) { return status >= 200 && status <= 299; }

}  // namespace

asio::awaitable<std::expected<Answer, ServiceError>> authorized_request(Credentials& credentials, http::Request prepared,
                                                                       http::Handlers body, http::CancelFlag cancel) {
    auto token = co_await credentials.access_token();
    if (!token) co_return std::unexpected(ServiceError::auth(token.error()));
    prepared.headers.push_back({"Authorization", "Bearer " + *token});
    prepared.carries_secret = true;

    // Called on the client's I/O thread; `send` resumes us only after the transfer ended.
    struct Seen {
        long status = 0;
        http::Head head;  // kept for a transfer stopped at the bound, which ends without one
        std::string body;
        bool too_long = false;
    };
    auto seen = std::make_shared<Seen>();
    http::Handlers handlers;
    handlers.on_head = [seen, on_head = body.on_head](const http::Head& head) {
        seen->status = head.status;
        seen->head = head;
        if (success(head.status) && on_head) return on_head(head);
        return true;
    };
    handlers.on_chunk = [seen, on_chunk = body.on_chunk](std::string_view chunk) {
        if (success(seen->status) && on_chunk) return on_chunk(chunk);
        const std::size_t limit = success(seen->status) ? kMaxAnswerBody : kMaxErrorBody;
        if (chunk.size() > limit - seen->body.size()) {
            seen->body.append(chunk.substr(0, limit - seen->body.size()));
            seen->too_long = true;
            return false;
        }
        seen->body.append(chunk);
        return true;
    };
    auto result = co_await credentials.http().send(std::move(prepared), std::move(handlers), std::move(cancel));

    std::optional<http::Head> head;
    std::optional<std::string> body_error;
    if (result) {
        head = std::move(result->head);
    } else if (result.error().head) {
        head = result.error().head;
        body_error = result.error().text;
    }
    // Reading stopped at the bound on purpose: the head had arrived, the rest is not wanted.
    if (seen->too_long) {
        if (!head) head = std::move(seen->head);
        body_error = std::string(kBodyOverBound);
    }
    if (!head) co_return std::unexpected(ServiceError::unreachable());

    // What a successful body means, a broken or over-long one included, is the caller's to say.
    if (success(head->status)) co_return Answer{std::move(*head), std::move(seen->body), std::move(body_error)};

    // A failed status: the detail counts only when the whole body arrived; without it the
    // status alone decides.
    const std::string error_body = body_error ? std::string() : seen->body;
    if (head->status == 401) {
        credentials.token_refused(*token);
        auto detail = shown_detail(401, error_body);
        co_return std::unexpected(ServiceError::auth(detail ? *detail : std::string(kSessionExpired)));
    }
    co_return std::unexpected(status_error(head->status, error_body));
}

}  // namespace kavri::service
