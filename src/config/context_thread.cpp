/*
 * Runs build_context on a helper thread whose stack size is set explicitly, passing the store in
 * and the result out through a Job on the caller's stack.
 */
#include "config/context_thread.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <cstring>

namespace kavri::config {
namespace {

struct Job {
    assets::Store store;
    // Starts as an error, so a result that was never filled in cannot pass for a configuration.
    std::expected<Config, std::string> result = std::unexpected(std::string("not run"));
};

void* run(void* arg) {
    auto* job = static_cast<Job*>(arg);
    pthread_setname_np(pthread_self(), "build-context");
    job->result = build_context(job->store);
    return nullptr;
}

}  // namespace

std::expected<Config, std::string> build_context_on_thread(assets::Store store) {
    Job job{std::move(store)};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, context_thread_stack_bytes);
    pthread_t thread;
    // The thread works on this frame's job, so the function must not return before the join below.
    // pthread_create returns its error number and does not set errno, hence strerror(err).
    const int err = pthread_create(&thread, &attr, &run, &job);
    pthread_attr_destroy(&attr);
    if (err != 0) return std::unexpected(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(err)));
    pthread_join(thread, nullptr);
    if (!job.result) return std::unexpected(fmt::format("creating the configuration failed: {}", job.result.error()));
    return job.result;
}

}  // namespace kavri::config
