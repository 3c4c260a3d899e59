/*
 * Walks UTF-8 text by code points, to test for white space and to cut to a length. The decoder
 * advances at least one byte per call, so both loops end on malformed input too.
 */
#include "wire/text.hpp"

#include <cstdint>

namespace kavri::wire {
namespace {

bool is_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// Decodes the code point at `i` and advances past it; a malformed byte counts as one character.
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (i + len > s.size()) len = 1;
    // The mask keeps the lead byte's payload, 0x0F for length 3, so E2 82 AC decodes to 0x20AC.
    std::uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            len = 1;
            cp = c;
            break;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i += len;
    return cp;
}

}  // namespace

bool is_blank(std::string_view text) {
    for (std::size_t i = 0; i < text.size();)
        if (!is_space(next_code_point(text, i))) return false;
    return true;
}

// The result views the caller's bytes; a count beyond the text gives all of it.
std::string_view first_chars(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < text.size(); ++n) next_code_point(text, i);
    return text.substr(0, i);
}

}  // namespace kavri::wire
