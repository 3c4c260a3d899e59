// The stand-in as a program: kavri-standin [--port N] [--script FILE]
// Prints the port on its first line, then serves until SIGTERM/SIGINT (or, with
// --until-stdin-closes, until its stdin reaches its end).
// Control paths: GET /__standin/requests, POST /__standin/script (same JSON as --script),
// POST /__standin/reset.
#include "standin/standin.hpp"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    std::string script_file;
    bool until_stdin_closes = false;
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        if (flag == "--until-stdin-closes") until_stdin_closes = true;
        else if (flag == "--port" && i + 1 < argc) port = std::stoi(argv[++i]);
        else if (flag == "--script" && i + 1 < argc) script_file = argv[++i];
    }
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    try {
        kavri::standin::Standin standin(port);
        if (!script_file.empty()) {
            std::ifstream in(script_file);
            standin.script_json(nlohmann::json::parse(in));
        }
        std::printf("%d\n", standin.port());
        std::fflush(stdout);
        if (until_stdin_closes) std::thread([] {
            char buffer[256];
            while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {}
            g_stop = 1;
        }).detach();
        while (g_stop == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kavri-standin: %s\n", e.what());
        return 1;
    }
    return 0;
}
