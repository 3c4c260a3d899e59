// A 16 KiB typed text on a private X server: the program's typing (runs of 256 characters, each
// followed by the looks that let the user stop it) against the floor, the same key events sent
// through XTest with one wait for the server at the end. Both are timed until a client with the
// focus has received every key press.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/x11/input.hpp"
#include "platform/x11/windows.hpp"
#include "platform/x_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kChars = 16384;
constexpr std::size_t kRun = 256;

std::string text() {
    std::string out;
    for (std::size_t i = 0; i < kChars; ++i) out += (i % 7 == 6) ? ' ' : static_cast<char>('a' + i % 26);
    return out;
}

// A focused window on a connection of its own that counts the key presses it receives.
class Reader {
public:
    Reader() : d_(XOpenDisplay(nullptr)) {
        XSetWindowAttributes a{};
        a.event_mask = KeyPressMask;
        win_ = XCreateWindow(d_, DefaultRootWindow(d_), 0, 0, 200, 100, 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWEventMask, &a);
        XMapRaised(d_, win_);
        XSync(d_, False);
        XSetInputFocus(d_, win_, RevertToParent, CurrentTime);
        XSync(d_, False);
        thread_ = std::thread([this] {
            while (!stop_) {
                while (XPending(d_) > 0) {
                    XEvent e;
                    XNextEvent(d_, &e);
                    if (e.type == KeyPress) ++presses_;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    ~Reader() {
        stop_ = true;
        thread_.join();
        XCloseDisplay(d_);
    }
    // Waits (bounded) until `n` more presses than at `from` have come; false when they did not.
    bool wait(std::size_t from, std::size_t n) {
        const auto end = Clock::now() + std::chrono::seconds(120);
        while (presses_ < from + n && Clock::now() < end) std::this_thread::sleep_for(std::chrono::microseconds(200));
        return presses_ >= from + n;
    }
    std::size_t presses() const { return presses_; }

private:
    Display* d_;
    Window win_ = 0;
    std::atomic<std::size_t> presses_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void TypingAgainstFloor(benchmark::State& state) {
    kavri::testing::XServer server;
    if (!server.start(1280, 800, false)) {
        state.SkipWithError("no X server");
        return;
    }
    Reader reader;
    const std::string typed = text();
    double floor_ms = 0, ours_ms = 0;
    for (auto _ : state) {
        // The floor: the same key events, one wait for the server.
        Display* d = XOpenDisplay(nullptr);
        std::size_t from = reader.presses();
        auto start = Clock::now();
        for (char c : typed) {
            const KeyCode code = XKeysymToKeycode(d, static_cast<KeySym>(c == ' ' ? XK_space : c));
            XTestFakeKeyEvent(d, code, True, CurrentTime);
            XTestFakeKeyEvent(d, code, False, CurrentTime);
        }
        XSync(d, False);
        if (!reader.wait(from, kChars)) state.SkipWithError("the floor's keys did not all arrive");
        floor_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        XCloseDisplay(d);

        // Ours: the session's runs with the looks between them, as an action types.
        kavri::platform::x11::X11Input input;
        kavri::platform::x11::X11Windows windows;
        auto session = input.open();
        if (!session) {
            state.SkipWithError(session.error().c_str());
            return;
        }
        from = reader.presses();
        start = Clock::now();
        for (std::size_t at = 0; at < typed.size(); at += kRun) {
            (void)(*session)->escape_pressed();
            if (auto focus = windows.foreground()) (void)windows.pid(*focus);
            (void)(*session)->type_text(std::string_view(typed).substr(at, kRun));
        }
        if (!reader.wait(from, kChars)) state.SkipWithError("the program's keys did not all arrive");
        ours_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    state.counters["floor_ms"] = floor_ms;
    state.counters["ours_ms"] = ours_ms;
    state.counters["ours_per_floor"] = ours_ms / floor_ms;
    state.counters["ours_chars_per_s"] = kChars / (ours_ms / 1000);
}
BENCHMARK(TypingAgainstFloor)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
