#pragma once
// Threads that captures keep from one capture to the next: their buffers then come from one
// allocator arena that stays mapped, where a fresh thread may get fresh memory and fault in
// every page of it.
#include <sched.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace kavri::capture {

class KeptWorker {
public:
    // The thread captures run on.
    static KeptWorker& shared();
    // The kept thread that takes a share of a capture's work.
    static constexpr std::size_t kHelpers = 1;
    static KeptWorker& helper(std::size_t index);

    // Runs the job on the kept thread; false when that thread is busy or cannot be started.
    // `elsewhere` keeps the job off the caller's CPU while it runs: on a machine with no idle
    // core the system wakes a thread on its waker's, where the two would share one core's time
    // and the second would wait for the first to be preempted before it even starts.
    bool offer(std::move_only_function<void()> job, bool elsewhere = false);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::move_only_function<void()> job_;
    bool running_ = false;
    bool started_ = false;
    pid_t thread_ = 0;     // known once the thread runs
    cpu_set_t allowed_{};  // the CPUs it may run on as started
    bool steered_ = false;
};

}  // namespace kavri::capture
