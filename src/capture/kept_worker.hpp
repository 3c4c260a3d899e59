#pragma once
// Threads that captures keep from one capture to the next: their buffers then come from one
// allocator arena that stays mapped, where a fresh thread may get fresh memory and fault in
// every page of it.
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
    bool offer(std::move_only_function<void()> job);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::move_only_function<void()> job_;
    bool running_ = false;
    bool started_ = false;
};

}  // namespace kavri::capture
