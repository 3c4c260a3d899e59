#pragma once

// The overlay page reports a drawing once the frame that holds it has gone out; the X screen
// shows it some frames later, the later the busier the machine. The report is written only once
// the screen shows it, looked for off the UI thread, so drawing never waits for the look.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/screen_probe.hpp"

namespace kavri::app {

// Opens a probe for the witness's own thread, on a connection of its own.
using OpenScreenProbe = std::function<platform::Result<std::unique_ptr<platform::ScreenProbe>>()>;

class PaintedWitness {
public:
    // Without a way to open a probe, every report is written as not seen on the screen.
    PaintedWitness(std::FILE* out, OpenScreenProbe open_probe) : out_(out), open_probe_(std::move(open_probe)) {}
    ~PaintedWitness();
    PaintedWitness(const PaintedWitness&) = delete;
    PaintedWitness& operator=(const PaintedWitness&) = delete;

    // Writes `line` once `window` shows its drawing on the screen at any of `points`; past
    // `bound`, writes it saying that it was not seen there.
    void write_when_seen(std::string line, platform::WindowHandle window, std::vector<platform::PlacedPoint> points,
                         std::chrono::milliseconds bound = std::chrono::milliseconds(2000));

private:
    struct Look {
        std::string line;
        platform::WindowHandle window;
        std::vector<platform::PlacedPoint> points;
        std::chrono::steady_clock::time_point until;
    };
    void run(std::stop_token stop);
    void write(const std::string& line);

    std::FILE* out_;
    OpenScreenProbe open_probe_;
    std::mutex mutex_;
    std::condition_variable_any more_;
    std::deque<Look> looks_;
    std::jthread worker_;
};

}  // namespace kavri::app
