#pragma once
// Text rules that records' users share: Unicode white space and counting in characters.
#include <cstddef>
#include <string_view>

namespace kavri::wire {

// True when `text` is empty or holds only Unicode white space (the White_Space property).
bool is_blank(std::string_view text);

// The first `count` characters (code points, never a cut sequence) of UTF-8 `text`.
std::string_view first_chars(std::string_view text, std::size_t count);

}  // namespace kavri::wire
