#pragma once
// A private X server for tests and benchmarks: Xvfb on a free display (-displayfd), and on
// request openbox for EWMH. Everything started here is stopped by its process id.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace kavri::testing {

inline pid_t spawn_process(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

inline void stop_process(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Starts an X server told to write its display number to the pipe given as "{fd}" in `argv`, and
// waits up to 30 s for that number: the display (":N") and the server's pid, or an empty display.
inline std::pair<std::string, pid_t> start_display_server(std::vector<std::string> argv) {
    int fds[2];
    if (pipe(fds) != 0) return {"", -1};
    for (auto& a : argv) if (a == "{fd}") a = std::to_string(fds[1]);
    const pid_t server = spawn_process(argv);
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline && server > 0) {
        if (poll(&p, 1, 100) > 0) {
            char c = 0;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
    }
    close(fds[0]);
    return {number.empty() ? "" : ":" + number, server};
}

class XServer {
public:
    // Starts Xvfb at the given size; DISPLAY points at it afterwards.
    bool start(int width, int height, bool window_manager) {
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        auto [display, server] =
            start_display_server({"Xvfb", "-displayfd", "{fd}", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
        xvfb_ = server;
        if (display.empty()) return false;
        display_ = display;
        setenv("DISPLAY", display_.c_str(), 1);
        if (window_manager) {
            wm_ = spawn_process({"openbox", "--sm-disable"});
            if (!wait_for_window_manager()) return false;
        }
        return true;
    }

    XServer() = default;
    // It owns its processes and its probing connection: never two copies of them.
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    ~XServer() {
        if (probe_display_) XCloseDisplay(probe_display_);
        stop_process(wm_);
        stop_process(xvfb_);
    }

    const std::string& display() const { return display_; }
    pid_t server_pid() const { return xvfb_; }

private:
    // Whether _NET_CLIENT_LIST holds the window.
    static bool listed(Display* d, Window window) {
        Atom type = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        bool found = false;
        if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 1024, False,
                               XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
            data) {
            const auto* ids = reinterpret_cast<const unsigned long*>(data);
            found = std::find(ids, ids + n, window) != ids + n;
        }
        if (data) XFree(data);
        return found;
    }

    bool wait_for_window_manager() {
        // This connection stays open until the server stops: closed, its client slot and so its
        // window ids would go to the next client, and a window openbox still took for a probe
        // would be managed with the probe's place and size.
        probe_display_ = XOpenDisplay(display_.c_str());
        Display* d = probe_display_;
        if (!d) return false;
        Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
        bool ready = false;
        for (int i = 0; i < 750 && !ready; ++i) {
            Atom type = None;
            int format = 0;
            unsigned long n = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &n, &after,
                                   &data) == Success &&
                n == 1)
                ready = true;
            if (data) XFree(data);
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The check window can appear before openbox redirects the root's map requests, and a
        // window mapped in between stays unmanaged: map probes until one gets managed.
        bool managing = false;
        for (int attempt = 0; attempt < 30 && ready && !managing; ++attempt) {
            Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
            XMapWindow(d, probe);
            XSync(d, False);
            for (int i = 0; i < 50 && !managing; ++i) {
                managing = listed(d, probe);
                if (!managing) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            XDestroyWindow(d, probe);
            XSync(d, False);
            // The managed probe's frame goes once openbox has taken in its end; a test window
            // mapped before then would find it still on the screen.
            for (int i = 0; i < 750 && managing && listed(d, probe); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return ready && managing;
    }

    Display* probe_display_ = nullptr;
    pid_t xvfb_ = -1;
    pid_t wm_ = -1;
    std::string display_;
};

}  // namespace kavri::testing
