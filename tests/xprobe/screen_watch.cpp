/*
 * Measures how long a rectangle of the screen takes to change after a key combination, and when it
 * comes to rest. watch_screen() reads one command per line and passes it to watch_one(), which
 * takes a picture, presses the keys through XTest and keeps taking new ones. Comparison with the
 * first picture tells when the change showed, comparison with the previous one when it settled.
 * Commands run one after another over one connection, and each is answered with one line.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "xprobe/xprobe.hpp"

namespace kavri::xprobe {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPoll = std::chrono::milliseconds(2);
// How long the rectangle must stay unchanged before it counts as settled.
constexpr auto kStill = std::chrono::milliseconds(500);
// Counted from the key press. It also ends the watch of a rectangle that has changed but never
// comes to rest.
constexpr auto kGiveUp = std::chrono::seconds(10);

struct Rect {
    int x = 0, y = 0;
    unsigned w = 0, h = 0;
};

std::vector<unsigned long> pixels(Display* display, const Rect& r) {
    std::vector<unsigned long> out;
    XImage* image = XGetImage(display, DefaultRootWindow(display), r.x, r.y, r.w, r.h, AllPlanes, ZPixmap);
    if (image == nullptr) return out;
    out.reserve(static_cast<std::size_t>(r.w) * r.h);
    for (unsigned y = 0; y < r.h; ++y)
        for (unsigned x = 0; x < r.w; ++x) out.push_back(XGetPixel(image, static_cast<int>(x), static_cast<int>(y)));
    XDestroyImage(image);
    return out;
}

// Pixels whose colour moved by more than a little in some channel.
std::size_t changed(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b) {
    // A failed read gives an empty picture; set against a full one in a, it counts as a change of
    // all its pixels.
    if (a.size() != b.size()) return a.size();
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (int shift : {0, 8, 16}) {
            const int d = static_cast<int>((a[i] >> shift) & 0xff) - static_cast<int>((b[i] >> shift) & 0xff);
            if (d > 24 || d < -24) {
                ++n;
                // A pixel counts once, however many of its channels moved.
                break;
            }
        }
    }
    return n;
}

KeyCode code_of(Display* display, const std::string& name) {
    const std::string sym = name == "alt" ? "Alt_L" : name == "ctrl" ? "Control_L" : name == "shift" ? "Shift_L"
                          : name == "super" ? "Super_L" : name;
    // The result is a key, not a character: on a usual layout "A" and "a" give the same code, so
    // shift has to be named in the combination.
    return XKeysymToKeycode(display, XStringToKeysym(sym.c_str()));
}

void press(Display* display, const std::string& combo) {
    std::vector<KeyCode> codes;
    std::stringstream parts(combo);
    for (std::string part; std::getline(parts, part, '+');) codes.push_back(code_of(display, part));
    for (KeyCode code : codes) XTestFakeKeyEvent(display, code, True, CurrentTime);
    // Released in reverse order, so in "ctrl+shift+t" both modifiers are down for as long as the t
    // is.
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(display, *it, False, CurrentTime);
    XFlush(display);
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void watch_one(Display* display, const std::string& combo, const Rect& rect, std::size_t least) {
    const auto before = pixels(display, rect);
    // Without a given number, a twentieth of the pixels must change, but at least 16: a 200 by 80
    // rectangle has 16000 and needs 800, a 10 by 10 one has 100 and needs 16 rather than 5.
    const std::size_t enough = least > 0 ? least : std::max<std::size_t>(16, before.size() / 20);
    const auto start = Clock::now();
    if (combo != "none") press(display, combo);
    auto last = before;
    std::optional<Clock::time_point> shown;
    Clock::time_point settled = start;
    while (Clock::now() - start < kGiveUp) {
        std::this_thread::sleep_for(kPoll);
        auto now = pixels(display, rect);
        const auto at = Clock::now();
        if (!shown && changed(before, now) >= enough) shown = settled = at;
        // Measured against the previous picture with a fixed limit, so fewer than 16 changed
        // pixels between two pictures do not put off the settled time.
        if (shown && changed(last, now) >= 16) settled = at;
        last = std::move(now);
        // The wait is not part of the result: a last change at 120 ms ends the loop after 620 ms
        // but is printed as settled 120.
        if (shown && at - settled > kStill) break;
    }
    if (!shown) {
        std::puts("none");
    } else {
        // The start on the system's monotonic clock, so that others can line their times up with it.
        std::printf("shown %.1f settled %.1f start %.3f\n", ms(*shown - start), ms(settled - start),
                    ms(start.time_since_epoch()));
    }
    std::fflush(stdout);
}

}  // namespace

int watch_screen() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fputs("kavri-xprobe: cannot open the display\n", stderr);
        return 1;
    }
    for (std::string line; std::getline(std::cin, line);) {
        std::stringstream words(line);
        std::string command, combo;
        Rect rect;
        std::size_t least = 0;
        if (words >> command >> combo >> rect.x >> rect.y >> rect.w >> rect.h && command == "key" && rect.w > 0 &&
            rect.h > 0) {
            // The last number is optional; 0 makes watch_one() work out its own limit.
            if (!(words >> least)) least = 0;
            watch_one(display, combo, rect, least);
        } else {
            std::puts("bad command");
            std::fflush(stdout);
        }
    }
    XCloseDisplay(display);
    return 0;
}

}  // namespace kavri::xprobe
