#pragma once
// Puts a picture on the root window of the X server DISPLAY names, as its background, so that
// it stays there for every later grab; and a nested server whose screen size xrandr can change.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/capture.hpp"
#include "x_server.hpp"

namespace kavri::testing {

inline bool paint_root(const platform::RgbaImage& picture) {
    ::Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const int screen = DefaultScreen(d);
    const ::Window root = RootWindow(d, screen);
    Pixmap pixmap = XCreatePixmap(d, root, picture.width, picture.height, 24);
    std::vector<char> bgrx(picture.pixels.size());
    for (std::size_t i = 0; i < picture.pixels.size(); i += 4) {
        bgrx[i] = static_cast<char>(picture.pixels[i + 2]);
        bgrx[i + 1] = static_cast<char>(picture.pixels[i + 1]);
        bgrx[i + 2] = static_cast<char>(picture.pixels[i]);
        bgrx[i + 3] = 0;
    }
    XImage* image = XCreateImage(d, DefaultVisual(d, screen), 24, ZPixmap, 0, bgrx.data(), picture.width,
                                 picture.height, 32, static_cast<int>(picture.width * 4));
    GC gc = XCreateGC(d, pixmap, 0, nullptr);
    XPutImage(d, pixmap, gc, image, 0, 0, 0, 0, picture.width, picture.height);
    XSetWindowBackgroundPixmap(d, root, pixmap);
    XClearWindow(d, root);
    XFreeGC(d, gc);
    XFreePixmap(d, pixmap);  // the root keeps its own hold on its background
    image->data = nullptr;
    XDestroyImage(image);
    XSync(d, False);
    XCloseDisplay(d);
    return true;
}

// Runs a program to its end (bounded: it is killed after 20 s); true when it exited with 0.
inline bool run_to_end(const std::vector<std::string>& argv) {
    const pid_t pid = spawn_process(argv);
    if (pid <= 0) return false;
    for (int i = 0; i < 1000; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop_process(pid);
    return false;
}

// Xephyr inside a private Xvfb: unlike Xvfb, it lets xrandr change the screen's size.
// DISPLAY names the nested server afterwards.
class NestedXServer {
public:
    bool start(int width, int height) {
        if (!host_.start(width + 200, height + 200, false)) return false;
        auto [display, server] = start_display_server({"Xephyr", "-displayfd", "{fd}", "-screen",
                                                        std::to_string(width) + "x" + std::to_string(height),
                                                        "-resizeable", "-nolisten", "tcp", "-noreset"});
        xephyr_ = server;
        if (display.empty()) return false;
        setenv("DISPLAY", display.c_str(), 1);
        return true;
    }
    ~NestedXServer() { stop_process(xephyr_); }

private:
    XServer host_;
    pid_t xephyr_ = -1;
};

}  // namespace kavri::testing
