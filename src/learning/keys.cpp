#include "learning/keys.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kavri::learning {
namespace {

// Letter or digit: the Alphabetic property, or a number of category Nd, Nl or No.
bool letter_or_digit(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    switch (u_charType(c)) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER: return true;
        default: return false;
    }
}

std::string keep(std::string_view text, bool underscore) {
    std::string out;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t at = 0;
    while (at < length) {
        const int32_t start = at;
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        if (c < 0) continue;  // a malformed sequence is dropped like any other refused character
        const bool kept = c == '-' || (underscore && c == '_') || letter_or_digit(c);
        if (kept) out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
    }
    return out;
}

}  // namespace

std::string sanitize_id(std::string_view text) { return keep(text, false); }
std::string sanitize_alnum(std::string_view text) { return keep(text, true); }

}  // namespace kavri::learning
