// kavri-xprobe shots: every frame the compositor puts on the root in a rectangle, kept as pictures
// (see xprobe.hpp).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "xprobe/xprobe.hpp"

namespace kavri::xprobe {
namespace {

using Clock = std::chrono::steady_clock;
// Bounds what a forgotten probe can write: frames at most, and how long it runs.
constexpr int kMostShots = 600;
constexpr auto kLongest = std::chrono::minutes(3);

std::vector<unsigned char> grab_rgb(Display* display, int x, int y, unsigned w, unsigned h) {
    std::vector<unsigned char> out;
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, w, h, AllPlanes, ZPixmap);
    if (image == nullptr) return out;
    out.reserve(static_cast<std::size_t>(w) * h * 3);
    for (unsigned row = 0; row < h; ++row)
        for (unsigned col = 0; col < w; ++col) {
            const unsigned long p = XGetPixel(image, static_cast<int>(col), static_cast<int>(row));
            out.push_back(static_cast<unsigned char>((p >> 16) & 0xff));
            out.push_back(static_cast<unsigned char>((p >> 8) & 0xff));
            out.push_back(static_cast<unsigned char>(p & 0xff));
        }
    XDestroyImage(image);
    return out;
}

bool write_ppm(const std::string& file, unsigned w, unsigned h, const std::vector<unsigned char>& rgb) {
    FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) return false;
    std::fprintf(out, "P6\n%u %u\n255\n", w, h);
    const bool ok = std::fwrite(rgb.data(), 1, rgb.size(), out) == rgb.size();
    return std::fclose(out) == 0 && ok;
}

// The window may go while it is watched; that ends its rectangles, not the probe.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int take_shots(const std::string& dir, int x, int y, int w, int h, unsigned long window) {
    if (w <= 0 || h <= 0) return 2;
    Display* display = XOpenDisplay(nullptr);
    int event_base = 0, error_base = 0;
    if (display == nullptr || !XDamageQueryExtension(display, &event_base, &error_base)) {
        std::fputs("kavri-xprobe: cannot open the display or it has no damage extension\n", stderr);
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    const Window root = DefaultRootWindow(display);
    const Damage on_root = XDamageCreate(display, root, XDamageReportNonEmpty);
    // The window's own drawing, as rectangles: what its client painted, before the compositor.
    const Damage on_window = window != 0 ? XDamageCreate(display, window, XDamageReportRawRectangles) : 0;
    XSync(display, False);
    const auto uw = static_cast<unsigned>(w), uh = static_cast<unsigned>(h);
    std::vector<unsigned char> last = grab_rgb(display, x, y, uw, uh);
    const auto start = Clock::now();
    const auto ms = [&start] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
    int shots = 0;
    const auto keep = [&](const std::vector<unsigned char>& rgb) {
        const std::string file = dir + "/" + std::to_string(shots) + ".ppm";
        if (!write_ppm(file, uw, uh, rgb)) return;
        std::printf("shot %.1f %s\n", ms(), file.c_str());
        std::fflush(stdout);
        ++shots;
    };
    keep(last);
    std::puts("ready");
    std::fflush(stdout);
    const int fd = ConnectionNumber(display);
    while (!stop_asked() && Clock::now() - start < kLongest && shots < kMostShots) {
        bool root_changed = false;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != event_base + XDamageNotify) continue;
            const auto* notify = reinterpret_cast<const XDamageNotifyEvent*>(&event);
            if (notify->damage == on_root) {
                root_changed = true;
            } else if (notify->damage == on_window) {
                std::printf("drawn %.1f %d %d %d %d\n", ms(), notify->area.x, notify->area.y, notify->area.width,
                            notify->area.height);
            }
        }
        if (root_changed) XDamageSubtract(display, on_root, None, None);
        // A compositor that draws the root through a picture of it leaves no damage on the
        // root itself: the rectangle is also read every 2 ms.
        auto now = grab_rgb(display, x, y, uw, uh);
        if (now != last) {
            keep(now);
            last = std::move(now);
        }
        std::fflush(stdout);
        pollfd wait[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        (void)poll(wait, 2, 2);
    }
    if (on_window != 0) XDamageDestroy(display, on_window);
    XDamageDestroy(display, on_root);
    std::puts("end");
    std::fflush(stdout);
    XCloseDisplay(display);
    return 0;
}

}  // namespace kavri::xprobe
