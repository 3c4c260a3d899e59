#pragma once

#include "assets/store.hpp"
#include "config/config.hpp"

#include <cstddef>
#include <expected>
#include <string>

namespace kavri::config {

inline constexpr std::size_t context_thread_stack_bytes = 8u * 1024u * 1024u;

// Builds the configuration on a thread of its own with an 8 MiB stack and waits for it. The
// error is the whole line start-up reports before ending with exit code 101.
std::expected<Config, std::string> build_context_on_thread(assets::Store store);

}  // namespace kavri::config
