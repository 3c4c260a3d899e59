#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kavri::config {

// The one capability: which of the shell's built-in commands ("plugin:<group>|<name>") the local
// pages of which windows may call. The program's own commands are outside it.
struct Capability {
    std::vector<std::string> windows;   // exact labels, no wildcards
    bool local_pages = true;            // pages of the embedded store
    std::vector<std::string> commands;  // granted built-in commands, sorted

    bool allows(std::string_view command, std::string_view window, bool local_page) const;
};

// Built-in commands carry this prefix; every other name is one of the program's commands.
inline constexpr std::string_view builtin_prefix = "plugin:";
bool is_builtin_command(std::string_view command);

Capability page_capability();

}  // namespace kavri::config
