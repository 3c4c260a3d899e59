/*
 * Prints a line for each request that ScreenReads reports and answers "sync" lines from standard
 * input. The recording must start and a first catch_up() succeed before "ready" is printed, so
 * requests made after that line are recorded. The loop then hands over recorded data and waits on
 * both the recording connection and standard input, until either ends.
 */
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "xprobe/screen_reads.hpp"
#include "xprobe/xprobe.hpp"

namespace kavri::xprobe {

int record_screen_reads() {
    ScreenReads reads;
    if (auto failed = reads.start([](const ScreenRead& read) {
            std::printf("%s pid=%s\n", read.request.c_str(), read.pid.c_str());
            std::fflush(stdout);
        })) {
        std::fprintf(stderr, "kavri-xprobe: %s\n", failed->c_str());
        return 1;
    }
    constexpr auto kCatchUp = std::chrono::seconds(10);
    if (!reads.catch_up(kCatchUp)) {
        std::fputs("kavri-xprobe: the recording did not start\n", stderr);
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    std::string pending;
    for (;;) {
        if (!reads.pump(std::chrono::milliseconds(0))) break;
        pollfd fds[2] = {{reads.data_fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(fds, 2, 500) < 0) break;
        if ((fds[1].revents & (POLLIN | POLLHUP)) == 0) continue;
        char buffer[256];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(got));
        // Only whole lines are taken: "sy" waits in pending until the rest and its newline arrive.
        // Other lines are dropped.
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            if (pending.compare(0, end, "sync") != 0) continue;
            // catch_up() prints the requests it hands over through the callback, so they come out
            // ahead of "synced".
            std::puts(reads.catch_up(kCatchUp) ? "synced" : "not synced");
            std::fflush(stdout);
        }
    }
    return 0;
}

}  // namespace kavri::xprobe
