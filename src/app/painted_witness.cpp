/*
 * Writes report lines to a stream after one background thread has looked for their drawing on the
 * screen. Callers queue a look with a deadline and return at once; the worker takes looks in
 * order, asks the probe, and writes the line plain or with a note. The queue is shared under the
 * mutex, which is released while looking and writing.
 */
#include "app/painted_witness.hpp"

#include <fmt/format.h>

#include "platform/screen_wait.hpp"

namespace kavri::app {

// Looks waiting at most: beyond, a report is written at once, unchecked, and says so.
constexpr std::size_t kMostLooks = 16;

PaintedWitness::~PaintedWitness() {
    if (worker_.joinable()) {
        worker_.request_stop();
        more_.notify_all();
        worker_.join();
    }
}

void PaintedWitness::write(const std::string& line) {
    fmt::print(out_, "{}\n", line);
    std::fflush(out_);
}

void PaintedWitness::write_when_seen(std::string line, platform::WindowHandle window,
                                     std::vector<platform::PlacedPoint> points, std::chrono::milliseconds bound) {
    {
        std::lock_guard lock(mutex_);
        if (looks_.size() < kMostLooks && window != 0 && !points.empty()) {
            looks_.push_back({std::move(line), window, std::move(points), std::chrono::steady_clock::now() + bound});
            if (!worker_.joinable()) worker_ = std::jthread([this](std::stop_token stop) { run(stop); });
            line.clear();
        }
    }
    more_.notify_all();
    // A queued line was cleared under the lock, because a moved-from string may still hold text;
    // what remains here was not queued.
    if (!line.empty()) write(line + " (not looked for on the X screen)");
}

void PaintedWitness::run(std::stop_token stop) {
    const platform::ProbeClock clock = platform::real_probe_clock();
    std::unique_ptr<platform::ScreenProbe> probe;  // opened here: this thread's own connection
    while (!stop.stop_requested()) {
        std::unique_lock lock(mutex_);
        if (!more_.wait(lock, stop, [this] { return !looks_.empty(); })) return;
        const Look look = looks_.front();
        lock.unlock();

        if (!probe && open_probe_) {
            if (auto opened = open_probe_()) probe = std::move(*opened);
        }
        // The deadline counts from queueing, so waiting behind other looks uses it up: 2000 ms
        // less 1200 ms waited leaves 800. Rounding up keeps 0.4 ms from becoming zero.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(look.until - clock.now());
        const bool seen = probe && platform::await_drawn(*probe, look.window, look.points, left, clock, stop);
        write(seen ? look.line : look.line + " (drawn, not seen on the X screen)");
        lock.lock();
        looks_.pop_front();
    }
}

}  // namespace kavri::app
