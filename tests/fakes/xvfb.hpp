#pragma once

// Starts a private Xvfb on a free display (Xvfb -displayfd picks it) and a session bus of its own,
// and points DISPLAY and DBUS_SESSION_BUS_ADDRESS at them; stops both, by the process ids of these
// children, when destroyed. For tests that need an X server. Without a bus of its own the web
// engine has dbus-launch start one, whose watcher outlives the test and, once the display ends,
// signals the bus's pid and three seconds later kills that pid again, whatever it names by then.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kavri::fakes {

class Xvfb {
public:
    Xvfb() {
        const std::string number =
            start(pid_, {"Xvfb", "-displayfd", "{fd}", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        if (number.empty()) return;
        const std::string address = start(bus_, {"dbus-daemon", "--session", "--nofork", "--print-address={fd}"});
        if (address.empty()) return;
        display_ = ":" + number;
        setenv("DISPLAY", display_.c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);
    }
    // Both are children of this process, not yet reaped: their pids are surely still theirs.
    ~Xvfb() {
        for (const pid_t pid : {bus_, pid_}) {
            if (pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        }
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool ready() const { return !display_.empty(); }
    const std::string& display() const { return display_; }

private:
    // Starts a program told to write a line to the pipe named by "{fd}" in `args`, and reads that
    // line (bounded: 30 s); empty when none came.
    static std::string start(pid_t& pid, std::vector<std::string> args) {
        int fds[2];
        if (pipe(fds) != 0) return {};
        for (auto& a : args) {
            if (const auto at = a.find("{fd}"); at != std::string::npos) a.replace(at, 4, std::to_string(fds[1]));
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        std::string line;
        pollfd p{fds[0], POLLIN, 0};
        for (int i = 0; i < 300 && pid > 0 && line.find('\n') == std::string::npos; ++i) {
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<std::size_t>(n));
        }
        close(fds[0]);
        const auto end = line.find('\n');
        return end == std::string::npos ? std::string() : line.substr(0, end);
    }

    pid_t pid_ = -1;
    pid_t bus_ = -1;
    std::string display_;
};

}  // namespace kavri::fakes
