/*
 * Prints a UI failure as one line, passing explicit lengths because a string_view need not be
 * null-terminated.
 */
#include "core/ui_thread.hpp"

#include <cstdio>

namespace kavri::app {

void log_ui_failure(std::string_view prefix, std::string_view error) {
    std::fprintf(stderr, "%.*s%.*s\n", static_cast<int>(prefix.size()), prefix.data(), static_cast<int>(error.size()),
                 error.data());
}

}  // namespace kavri::app
