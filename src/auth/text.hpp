#pragma once
// Small text rules of the sign-in side.
#include <cstddef>
#include <string>
#include <string_view>

namespace kavri::auth {

// Length in bytes of the Unicode White_Space character at the start of `s`, or 0.
std::size_t white_space_at(std::string_view s);
// Length of the White_Space character that ends `s`, or 0.
std::size_t white_space_before_end(std::string_view s);
// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace kavri::auth
