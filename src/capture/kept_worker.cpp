#include "capture/kept_worker.hpp"

#include <system_error>
#include <thread>

namespace kavri::capture {

KeptWorker& KeptWorker::shared() {
    static auto* kept = new KeptWorker();  // never destroyed: its thread runs until the end
    return *kept;
}

KeptWorker& KeptWorker::helper(std::size_t index) {
    static auto* kept = new KeptWorker[kHelpers];
    return kept[index % kHelpers];
}

bool KeptWorker::offer(std::move_only_function<void()> job) {
    std::lock_guard lock(mutex_);
    if (job_ || running_) return false;
    if (!started_) {
        try {
            std::thread([this] { run(); }).detach();
        } catch (const std::system_error&) {
            return false;
        }
        started_ = true;
    }
    job_ = std::move(job);
    wake_.notify_one();
    return true;
}

void KeptWorker::run() {
    for (;;) {
        std::move_only_function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return static_cast<bool>(job_); });
            job = std::move(job_);
            job_ = nullptr;
            running_ = true;
        }
        job();
        std::lock_guard lock(mutex_);
        running_ = false;
    }
}

}  // namespace kavri::capture
