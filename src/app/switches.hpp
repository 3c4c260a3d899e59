#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavri::app {

// True when any argument, the program path included, equals `name` exactly.
bool has_switch(std::span<const char* const> args, std::string_view name);

// The same, over the process's own command line, read afresh on every call.
bool has_switch(std::string_view name);

// The process's command line, the program path first.
std::vector<std::string> command_line();

enum class Diagnostic { None, ActCheck, List };

// `--act-check` wins over `--list`; both end the process before the shell starts.
Diagnostic diagnostic_switch(std::span<const char* const> args);

}  // namespace kavri::app
