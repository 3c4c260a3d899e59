#pragma once
// A JSON POST to the Kavri service whose reply is read whole as one record, and the wait for it
// that gives up as soon as the interaction it belongs to is no longer current.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "auth/auth.hpp"
#include "service/authorized.hpp"
#include "service/backend.hpp"
#include "service/service_error.hpp"
#include "wire/codec.hpp"

namespace kavri::learning {

// POST `body` to `path` and read the reply as T; every failure is the user's sentence.
template <class T>
asio::awaitable<std::expected<T, std::string>> post_backend_json(auth::Auth& auth, std::string path, std::string body,
                                                                service::http::CancelFlag cancel) {
    auto request = service::backend_request("POST", path, auth.setup().timeouts.question);
    service::attach_json(request, std::move(body));
    auto answer = co_await service::authorized_request(auth, std::move(request), {}, std::move(cancel));
    if (!answer) co_return std::unexpected(service::service_error_text(answer.error()));
    const auto incomplete = service::service_error_text(service::ServiceError::incomplete());
    if (answer->body_error) co_return std::unexpected(incomplete);
    auto read = wire::read_text<T>(answer->body);
    if (!read) co_return std::unexpected(incomplete);
    co_return std::move(*read);
}

// Whether the context is still current: nothing, or the refusal's sentence.
using ContextCheck = std::function<std::expected<void, std::string>(std::uint64_t context_id)>;

// Runs `request` (started with `cancel`) while checking the context every `period`; when the
// context expires the request is dropped, which closes its connection, and the refusal is the
// result. A reply that arrives for an expired context is discarded.
template <class T>
asio::awaitable<std::expected<T, std::string>> wait_while_current(
    const ContextCheck& current, std::uint64_t context_id,
    std::function<asio::awaitable<std::expected<T, std::string>>(service::http::CancelFlag)> request,
    std::chrono::milliseconds period = std::chrono::milliseconds(100)) {
    using namespace asio::experimental::awaitable_operators;
    using Result = std::expected<T, std::string>;
    using Channel = asio::experimental::concurrent_channel<void(std::error_code, Result)>;
    const auto executor = co_await asio::this_coro::executor;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<Channel>(executor, 1);
    asio::co_spawn(
        executor,
        [request = std::move(request), cancel, done]() -> asio::awaitable<void> {
            Result result = co_await request(cancel);
            done->try_send(std::error_code{}, std::move(result));
        },
        asio::detached);
    asio::steady_timer timer(executor);
    for (;;) {
        if (auto ok = current(context_id); !ok) {
            cancel->store(true);
            done->close();
            co_return std::unexpected(ok.error());
        }
        timer.expires_after(period);
        auto first = co_await (done->async_receive(asio::use_awaitable) || timer.async_wait(asio::use_awaitable));
        if (first.index() == 1) continue;
        if (auto ok = current(context_id); !ok) co_return std::unexpected(ok.error());
        co_return std::move(std::get<0>(first));
    }
}

}  // namespace kavri::learning
