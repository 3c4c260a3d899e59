#include "app/painted_witness.hpp"

#include "platform/x11/connection.hpp"

#include <fmt/format.h>

#include <optional>

namespace kavri::app {

// A look costs a few one-pixel reads; often enough to see the frame the compositor puts out.
constexpr auto kEvery = std::chrono::milliseconds(2);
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

void PaintedWitness::write_when_seen(std::string line, unsigned long window,
                                     std::vector<platform::x11::RootPoint> points, std::chrono::milliseconds bound) {
    {
        std::lock_guard lock(mutex_);
        if (looks_.size() < kMostLooks && window != 0 && !points.empty()) {
            looks_.push_back({std::move(line), window, std::move(points), std::chrono::steady_clock::now() + bound});
            if (!worker_.joinable()) worker_ = std::jthread([this](std::stop_token stop) { run(stop); });
            line.clear();
        }
    }
    more_.notify_all();
    if (!line.empty()) write(line + " (not looked for on the X screen)");
}

void PaintedWitness::run(std::stop_token stop) {
    std::optional<platform::x11::Connection> connection;
    while (!stop.stop_requested()) {
        std::unique_lock lock(mutex_);
        if (!more_.wait(lock, stop, [this] { return !looks_.empty(); })) return;
        const Look look = looks_.front();
        lock.unlock();

        if (!connection) {
            if (auto opened = platform::x11::Connection::open()) connection.emplace(std::move(*opened));
        }
        bool seen = false;
        while (connection && !stop.stop_requested() && std::chrono::steady_clock::now() < look.until) {
            auto drawn = platform::x11::drawn_on_screen(*connection, look.window, look.points);
            if (drawn && *drawn) {
                seen = true;
                break;
            }
            std::this_thread::sleep_for(kEvery);
        }
        write(seen ? look.line : look.line + " (drawn, not seen on the X screen)");
        lock.lock();
        looks_.pop_front();
    }
}

}  // namespace kavri::app
