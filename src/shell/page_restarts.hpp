#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace kavri::shell {

// How often a page whose web process ended is loaded again: at most `limit` times in any
// `period`, so a page that brings its process down on every load does not restart forever.
class PageRestarts {
public:
    using Clock = std::chrono::steady_clock;

    explicit PageRestarts(std::size_t limit = 5, Clock::duration period = std::chrono::minutes(1))
        : limit_(limit), period_(period) {}

    // Whether a restart at `now` may happen; one that may is counted.
    bool allow(Clock::time_point now) {
        while (!recent_.empty() && now - recent_.front() >= period_) recent_.pop_front();
        if (recent_.size() >= limit_) return false;
        recent_.push_back(now);
        return true;
    }

private:
    std::size_t limit_;
    Clock::duration period_;
    std::deque<Clock::time_point> recent_;
};

}  // namespace kavri::shell
