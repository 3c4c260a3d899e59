#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

namespace kavri::shell {

// When a page whose web process ended is loaded again: at once up to `limit` times in any
// `period`; past that after a pause that grows with each further end (10 s, 30 s, then each
// minute), so that a page that brings its process down on every load neither restarts without
// end nor stays empty. The pauses stop once a page has lived a whole period since it was last
// loaded again.
class PageRestarts {
public:
    using Clock = std::chrono::steady_clock;

    explicit PageRestarts(std::size_t limit = 5, Clock::duration period = std::chrono::minutes(1),
                          std::vector<Clock::duration> pauses = {std::chrono::seconds(10), std::chrono::seconds(30),
                                                                 std::chrono::minutes(1)})
        : limit_(limit), period_(period), pauses_(std::move(pauses)) {}

    // How many of the latest ends in a row were met with a pause; past the pauses' list, the
    // page ends whatever the wait, and loading it again does not heal it.
    std::size_t pauses_in_a_row() const { return paused_; }
    std::size_t pause_kinds() const { return pauses_.size(); }

    // How long to wait before loading the page again after an end at `now` (zero: at once).
    Clock::duration next(Clock::time_point now) {
        if (paused_ > 0 && now - last_load_ >= period_) {
            paused_ = 0;
            recent_.clear();
        }
        while (!recent_.empty() && now - recent_.front() >= period_) recent_.pop_front();
        Clock::duration pause{0};
        if ((paused_ > 0 || recent_.size() >= limit_) && !pauses_.empty()) {
            pause = pauses_[std::min(paused_, pauses_.size() - 1)];
            ++paused_;
        }
        recent_.push_back(now);
        last_load_ = now + pause;
        return pause;
    }

private:
    std::size_t limit_;
    Clock::duration period_;
    std::vector<Clock::duration> pauses_;
    std::deque<Clock::time_point> recent_;
    std::size_t paused_ = 0;  // ends met in a row past the limit
    Clock::time_point last_load_{};
};

}  // namespace kavri::shell
