/*
 * Answers whether a switch was given, either from an argument array or from the process's own
 * command line, which Linux exposes as NUL-terminated strings under /proc. If that file cannot be
 * opened the list is empty and no switch is found.
 */
#include "app/switches.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace kavri::app {

bool has_switch(std::span<const char* const> args, std::string_view name) {
    return std::ranges::any_of(args, [&](const char* arg) { return arg != nullptr && name == arg; });
}

std::vector<std::string> command_line() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < raw.size()) {
        std::size_t end = raw.find('\0', start);
        // Text without a closing NUL still counts as the last argument.
        if (end == std::string::npos) end = raw.size();
        args.emplace_back(raw, start, end - start);
        // Steps over the NUL; two in a row yield an empty argument, which keeps later positions
        // right.
        start = end + 1;
    }
    return args;
}

bool has_switch(std::string_view name) {
    const auto args = command_line();
    return std::ranges::any_of(args, [&](const std::string& arg) { return arg == name; });
}

Diagnostic diagnostic_switch(std::span<const char* const> args) {
    if (has_switch(args, "--act-check")) return Diagnostic::ActCheck;
    if (has_switch(args, "--list")) return Diagnostic::List;
    return Diagnostic::None;
}

}  // namespace kavri::app
