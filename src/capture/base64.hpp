#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace kavri::capture {

// Standard alphabet ("+", "/") with "=" padding. Pictures are not secret, so the text is made
// with a table, several times faster than a constant-time encoder.
std::string base64(std::span<const std::uint8_t> bytes);
// The same text at the end of `out`, and its length for `bytes` bytes.
void append_base64(std::string& out, std::span<const std::uint8_t> bytes);
std::size_t base64_size(std::size_t bytes);

}  // namespace kavri::capture
