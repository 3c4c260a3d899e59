#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace kavri::capture {

// The first `count` Unicode characters of UTF-8 text.
std::string first_chars(std::string_view text, std::size_t count);

// Number of Unicode characters (code points) of UTF-8 text.
std::size_t char_count(std::string_view text);

// Unicode White_Space removed from both ends.
std::string trim_unicode(std::string_view text);

bool equals_ascii_nocase(std::string_view a, std::string_view b);

}  // namespace kavri::capture
