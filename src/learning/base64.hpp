#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace kavri::learning {

// Standard alphabet ("+", "/") with "=" padding.
std::string base64(std::span<const std::uint8_t> bytes);

}  // namespace kavri::learning
