// kavri-xprobe frames: what the screen showed in some rectangles, frame by frame (see xprobe.hpp).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "xprobe/xprobe.hpp"

namespace kavri::xprobe {
namespace {

using Clock = std::chrono::steady_clock;

// Position and size in root window coordinates. The sides are unsigned because watch_frames()
// refuses zero and negative ones before it fills this in.
struct Area {
    int x = 0, y = 0;
    unsigned w = 0, h = 0;
};

// Every second pixel of every second row: enough to tell a window's colour, cheap to read often.
std::vector<unsigned long> grab(Display* display, const Area& a) {
    std::vector<unsigned long> out;
    XImage* image = XGetImage(display, DefaultRootWindow(display), a.x, a.y, a.w, a.h, AllPlanes, ZPixmap);
    if (image == nullptr) return out;
    // Both directions round up: a 5 by 3 area gives columns 0, 2 and 4 on rows 0 and 2, six
    // samples.
    for (unsigned y = 0; y < a.h; y += 2)
        for (unsigned x = 0; x < a.w; x += 2) out.push_back(XGetPixel(image, static_cast<int>(x), static_cast<int>(y)));
    XDestroyImage(image);
    return out;
}

int channel(unsigned long pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xff); }

// The darkest channel decides, so a strong colour such as 0xffff00 is not light: its lowest
// channel is 0.
bool light(unsigned long p) { return channel(p, 16) >= 200 && channel(p, 8) >= 200 && channel(p, 0) >= 200; }

bool differs(unsigned long a, unsigned long b) {
    for (int shift : {0, 8, 16}) {
        const int d = channel(a, shift) - channel(b, shift);
        // A step of 24 still passes as the same colour, 25 does not. Channels are not added up:
        // three that are each off by 20 count as equal.
        if (d > 24 || d < -24) return true;
    }
    return false;
}

}  // namespace

bool stop_asked() {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    // The zero timeout makes this return at once, so a loop can ask on each turn without being
    // held up.
    if (poll(&in, 1, 0) <= 0) return false;
    char buffer[64];
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    // End of input or a failed read also means stop, so the probe ends when the other end of its
    // pipe closes. Bytes read here are used up; nothing is kept for the next call.
    return got <= 0 || std::string(buffer, static_cast<std::size_t>(got)).find("stop") != std::string::npos;
}

int watch_frames(const std::vector<int>& numbers) {
    std::vector<Area> areas;
    for (std::size_t i = 0; i + 3 < numbers.size(); i += 4) {
        if (numbers[i + 2] <= 0 || numbers[i + 3] <= 0) return 2;
        areas.push_back({numbers[i], numbers[i + 1], static_cast<unsigned>(numbers[i + 2]),
                         static_cast<unsigned>(numbers[i + 3])});
    }
    // Six numbers would make one area and leave two over, which is bad usage too.
    if (areas.empty() || numbers.size() % 4 != 0) return 2;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fputs("kavri-xprobe: cannot open the display\n", stderr);
        return 1;
    }
    std::vector<std::vector<unsigned long>> first, last;
    // first stays the picture from the start, which the changed share is measured against; last
    // moves on with each reported frame.
    for (const Area& a : areas) first.push_back(grab(display, a));
    last = first;
    // Comes after the first pictures, so whatever a reader of this line does next is compared with
    // the state before it.
    std::puts("ready");
    std::fflush(stdout);
    const auto start = Clock::now();
    // Bounded: a test that forgets to stop the probe still gets its end.
    while (!stop_asked() && Clock::now() - start < std::chrono::minutes(3)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::vector<std::vector<unsigned long>> now;
        bool moved = false;
        for (std::size_t i = 0; i < areas.size(); ++i) {
            now.push_back(grab(display, areas[i]));
            // One picture being empty and the other not counts as a move, and setting moved here
            // keeps the loop below from indexing last past its end.
            if (now[i].size() != last[i].size()) moved = true;
            for (std::size_t k = 0; !moved && k < now[i].size(); ++k) moved = differs(now[i][k], last[i][k]);
        }
        // last is left as it was, so a slow fade adds up against the last reported frame until
        // some channel is off by more than 24.
        if (!moved) continue;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::printf("frame %.1f", ms);
        for (std::size_t i = 0; i < areas.size(); ++i) {
            std::size_t lit = 0, changed = 0;
            const std::size_t n = now[i].size();
            for (std::size_t k = 0; k < n; ++k) {
                lit += light(now[i][k]) ? 1 : 0;
                changed += k < first[i].size() && differs(now[i][k], first[i][k]) ? 1 : 0;
            }
            // Two shares for each area, in the order given: light samples, then samples unlike the
            // start. 30 light samples out of 120 print 0.2500; an empty picture prints zeros
            // instead of dividing by zero.
            std::printf(" %.4f %.4f", n ? double(lit) / n : 0.0, n ? double(changed) / n : 0.0);
        }
        std::puts("");
        std::fflush(stdout);
        last = std::move(now);
    }
    std::puts("end");
    std::fflush(stdout);
    XCloseDisplay(display);
    return 0;
}

}  // namespace kavri::xprobe
