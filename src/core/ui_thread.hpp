#pragma once

// Running closures on the UI thread from any thread, and waiting for their result.
#include "shell/poster.hpp"

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kavri::app {

inline constexpr std::string_view post_failed_text = "runtime error: failed to send message to the webview";
inline constexpr std::string_view closed_channel_text = "receiving on a closed channel";

namespace detail {

template <class T>
struct is_expected : std::false_type {};
template <class T>
struct is_expected<std::expected<T, std::string>> : std::true_type {};

// A channel of one slot: the single send never blocks; the receiver learns when the sender is
// released without a value.
template <class T>
class OneSlot {
public:
    class Sender {
    public:
        explicit Sender(std::shared_ptr<OneSlot> slot) : slot_(std::move(slot)) {}
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&&) noexcept = default;
        ~Sender() {
            if (slot_) slot_->close();
        }
        void send(T value) {
            slot_->put(std::move(value));
            slot_.reset();
        }

    private:
        std::shared_ptr<OneSlot> slot_;
    };

    // Nothing when the channel closed without a value.
    std::optional<T> receive() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return value_.has_value() || closed_; });
        return std::move(value_);
    }

private:
    void put(T value) {
        {
            std::lock_guard lock(mutex_);
            value_ = std::move(value);
            closed_ = true;
        }
        ready_.notify_all();
    }
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<T> value_;
    bool closed_ = false;
};

}  // namespace detail

// Runs `closure(app)` on the UI thread and blocks until it has run; on the UI thread itself it
// runs at once. The closure returns std::expected<T, std::string>; its value or error comes back
// unchanged, or one of the bridge's own two error texts. Never call it while holding a lock that a
// UI-thread closure takes.
template <class App, class Closure>
auto run_on_ui_thread(App& app, Closure closure) -> std::invoke_result_t<Closure&, App&> {
    using Result = std::invoke_result_t<Closure&, App&>;
    static_assert(detail::is_expected<Result>::value, "the closure returns std::expected<T, std::string>");
    auto slot = std::make_shared<detail::OneSlot<Result>>();
    typename detail::OneSlot<Result>::Sender sender(slot);
    const bool posted = app.post([&app, sender = std::move(sender), closure = std::move(closure)]() mutable {
        sender.send(closure(app));
    });
    if (!posted) return std::unexpected(std::string(post_failed_text));
    auto received = slot->receive();
    if (!received) return std::unexpected(std::string(closed_channel_text));
    return std::move(*received);
}

// The logged form, for callers that want no result: a failure becomes one line on standard error,
// `prefix` followed by the error text ("dismiss: ", "spotlight: ").
void log_ui_failure(std::string_view prefix, std::string_view error);

template <class App, class Closure>
void run_on_ui_thread_logged(App& app, std::string_view prefix, Closure closure) {
    auto result = run_on_ui_thread(app, std::move(closure));
    if (!result) log_ui_failure(prefix, result.error());
}

namespace detail {

// Completes an awaiting coroutine exactly once, on its own executor; a task destroyed unrun
// completes it with the closed-channel text.
template <class Result, class Handler>
class UiCompletion {
public:
    UiCompletion(Handler handler)
        : handler_(std::move(handler)), work_(asio::make_work_guard(asio::get_associated_executor(*handler_))) {}
    ~UiCompletion() { complete(Result(std::unexpected(std::string(closed_channel_text)))); }
    void complete(Result result) {
        std::lock_guard lock(mutex_);
        if (!handler_) return;
        auto executor = asio::get_associated_executor(*handler_);
        asio::post(executor, [handler = std::move(*handler_), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
        });
        handler_.reset();
        work_.reset();
    }

private:
    std::mutex mutex_;
    std::optional<Handler> handler_;
    asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
};

}  // namespace detail

// The awaitable form for coroutines: `co_await ui(app, closure)` posts the closure to the UI
// thread and resumes on the coroutine's own executor when it has run, without holding a worker
// while it waits. Same results and error texts as run_on_ui_thread.
template <class App, class Closure>
auto ui(App& app, Closure closure) -> asio::awaitable<std::invoke_result_t<Closure&, App&>> {
    using Result = std::invoke_result_t<Closure&, App&>;
    static_assert(detail::is_expected<Result>::value, "the closure returns std::expected<T, std::string>");
    auto initiate = [&app, closure = std::move(closure)](auto handler) mutable {
        using Completion = detail::UiCompletion<Result, decltype(handler)>;
        auto completion = std::make_shared<Completion>(std::move(handler));
        const bool posted = app.post([&app, completion, closure = std::move(closure)]() mutable {
            completion->complete(closure(app));
        });
        if (!posted) completion->complete(Result(std::unexpected(std::string(post_failed_text))));
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result)>(std::move(initiate),
                                                                                        asio::use_awaitable);
}

}  // namespace kavri::app
