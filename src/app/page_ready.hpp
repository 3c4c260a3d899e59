#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kavri::app {

// Set once a page reports that it listens for events; waited on by work that must not send
// its events into a page that is still loading.
class PageReady {
public:
    void set() {
        {
            std::lock_guard lock(mutex_);
            ready_ = true;
        }
        changed_.notify_all();
    }
    // True when the page became ready within `timeout`.
    bool wait_for(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return ready_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false;
};

}  // namespace kavri::app
