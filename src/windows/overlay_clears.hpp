#pragma once

// The overlay's "clear" events against the page's reports that it has drawn them. A capture
// taken while a cleared drawing is still on the screen sees the program's own drawing, and a
// busy machine draws the cleared frame long after the event went out: the capture waits for it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kavri::app {

class OverlayClears {
public:
    // A clear went to the page.
    void sent() {
        std::lock_guard lock(mutex_);
        ++sent_;
    }
    // The page reports a clear drawn (after the frame that shows it).
    void drawn() {
        {
            std::lock_guard lock(mutex_);
            ++drawn_;
        }
        changed_.notify_all();
    }
    // A page that has just loaded shows nothing: no clear is outstanding.
    void page_loaded() {
        {
            std::lock_guard lock(mutex_);
            drawn_ = sent_;
        }
        changed_.notify_all();
    }
    // True when every clear sent so far has been drawn within `bound`.
    bool wait_drawn(std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex_);
        const std::uint64_t wanted = sent_;
        return changed_.wait_for(lock, bound, [&] { return drawn_ >= wanted; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t sent_ = 0;
    std::uint64_t drawn_ = 0;
};

}  // namespace kavri::app
