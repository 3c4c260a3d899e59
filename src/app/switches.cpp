#include "app/switches.hpp"

#include <algorithm>

namespace kavri::app {

bool has_switch(std::span<const char* const> args, std::string_view name) {
    return std::ranges::any_of(args, [&](const char* arg) { return arg != nullptr && name == arg; });
}

}  // namespace kavri::app
