#pragma once

#include <span>
#include <string_view>

namespace kavri::app {

// True when any argument, the program path included, equals `name` exactly.
bool has_switch(std::span<const char* const> args, std::string_view name);

}  // namespace kavri::app
