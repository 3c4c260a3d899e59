#pragma once

// The asynchronous run time: one io_context run by worker threads for coroutine tasks, and a
// separate thread pool for blocking work that tasks await.
#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdio>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace kavri::app {

class Runtime {
public:
    Runtime(unsigned workers, unsigned blocking_threads);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& io() { return io_; }
    asio::any_io_executor executor() { return io_.get_executor(); }
    asio::thread_pool& blocking_pool() { return blocking_; }

    // Starts a task of its own; nobody waits for it. A task that escapes with an exception is
    // reported on standard error, never taken down with the process.
    void spawn(asio::awaitable<void> task) {
        asio::co_spawn(io_, std::move(task), [](std::exception_ptr failure) {
            if (!failure) return;
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "kavri: task failed: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "kavri: task failed\n");
            }
        });
    }

    // Runs `job` on the blocking pool, detached.
    template <class Job>
    void spawn_blocking(Job job) {
        asio::post(blocking_, std::move(job));
    }

    // Runs `job` on the blocking pool and resumes the awaiting task with its result on the task's
    // own executor; the worker is free meanwhile.
    template <class Job>
    asio::awaitable<std::invoke_result_t<Job>> run_blocking(Job job) {
        using Result = std::invoke_result_t<Job>;
        if constexpr (std::is_void_v<Result>) {
            co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
                [this, &job](auto handler) {
                    asio::post(blocking_, [job = std::move(job), handler = std::move(handler)]() mutable {
                        job();
                        auto resume_on = asio::get_associated_executor(handler);
                        asio::post(resume_on, std::move(handler));
                    });
                },
                asio::use_awaitable);
        } else {
            std::optional<Result> result;
            co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
                [this, &job, &result](auto handler) {
                    asio::post(blocking_, [job = std::move(job), &result, handler = std::move(handler)]() mutable {
                        result.emplace(job());
                        auto resume_on = asio::get_associated_executor(handler);
                        asio::post(resume_on, std::move(handler));
                    });
                },
                asio::use_awaitable);
            co_return std::move(*result);
        }
    }

    // Stops the workers and waits for them; pending tasks are dropped.
    void stop();

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> keep_running_;
    asio::thread_pool blocking_;
    std::vector<std::thread> workers_;
};

}  // namespace kavri::app
