#pragma once

// The overlay page reports a drawing once the frame that holds it has gone out; the X screen
// shows it some frames later, the later the busier the machine. The report is written only once
// the screen shows it, looked for off the UI thread, so drawing never waits for the look.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/drawn_pixels.hpp"

namespace kavri::app {

class PaintedWitness {
public:
    explicit PaintedWitness(std::FILE* out) : out_(out) {}
    ~PaintedWitness();
    PaintedWitness(const PaintedWitness&) = delete;
    PaintedWitness& operator=(const PaintedWitness&) = delete;

    // Writes `line` once any of `points` (root coordinates) of X window `window` shows its
    // drawing on the screen; past `bound`, writes it saying that it was not seen there.
    void write_when_seen(std::string line, unsigned long window, std::vector<platform::x11::RootPoint> points,
                         std::chrono::milliseconds bound = std::chrono::milliseconds(2000));

private:
    struct Look {
        std::string line;
        unsigned long window;
        std::vector<platform::x11::RootPoint> points;
        std::chrono::steady_clock::time_point until;
    };
    void run(std::stop_token stop);
    void write(const std::string& line);

    std::FILE* out_;
    std::mutex mutex_;
    std::condition_variable_any more_;
    std::deque<Look> looks_;
    std::jthread worker_;
};

}  // namespace kavri::app
