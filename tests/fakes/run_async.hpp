#pragma once
// Runs coroutines to completion in a test, on an io_context of the test's own.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/awaitable.hpp>

#include <optional>
#include <thread>
#include <vector>

namespace kavri::testing {

// Runs one awaitable on a fresh single-threaded io_context and returns its value.
template <class T>
T run_async(asio::awaitable<T> task) {
    asio::io_context context;
    std::optional<T> out;
    asio::co_spawn(context, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(task)); }, asio::detached);
    context.run();
    return std::move(*out);
}

// An io_context run by a few threads for the life of the object, as the program's run time is.
class RunTime {
public:
    explicit RunTime(int threads = 3) : guard_(context_.get_executor()) {
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { context_.run(); });
    }
    ~RunTime() {
        guard_.reset();
        context_.stop();
        for (auto& t : threads_) t.join();
    }
    asio::io_context& context() { return context_; }
    asio::any_io_executor executor() { return context_.get_executor(); }

private:
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

}  // namespace kavri::testing
