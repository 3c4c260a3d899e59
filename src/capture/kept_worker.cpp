/*
 * Holds one job at a time for a detached thread, started by the first offer. offer fills the slot
 * under the mutex and wakes run, which empties it, works unlocked, then restores its CPU mask.
 */
#include "capture/kept_worker.hpp"

#include <unistd.h>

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

bool KeptWorker::offer(std::move_only_function<void()> job, bool elsewhere) {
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
    // Until run has stored its id, thread_ is 0, which sched_setaffinity would take as the caller;
    // so the first job goes unsteered.
    const int here = elsewhere && thread_ != 0 ? sched_getcpu() : -1;
    // Allowed CPUs 0-3 with the caller on 2 leave 0, 1 and 3; a lone CPU is kept, since an empty
    // mask is refused.
    if (here >= 0 && here < CPU_SETSIZE && CPU_ISSET(here, &allowed_) && CPU_COUNT(&allowed_) >= 2) {
        cpu_set_t away = allowed_;
        CPU_CLR(here, &away);
        steered_ = sched_setaffinity(thread_, sizeof away, &away) == 0;  // unsteered, it still runs
    }
    job_ = std::move(job);
    wake_.notify_one();
    return true;
}

void KeptWorker::run() {
    {
        std::lock_guard lock(mutex_);
        if (sched_getaffinity(0, sizeof allowed_, &allowed_) == 0) thread_ = gettid();
    }
    for (;;) {
        std::move_only_function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return static_cast<bool>(job_); });
            job = std::move(job_);
            // A moved-from function may still test as set, and offer would then refuse.
            job_ = nullptr;
            running_ = true;
        }
        job();
        std::lock_guard lock(mutex_);
        running_ = false;
        // Under the lock that clears running_, so no new offer's steering is undone.
        if (steered_) (void)sched_setaffinity(0, sizeof allowed_, &allowed_);
        steered_ = false;
    }
}

}  // namespace kavri::capture
