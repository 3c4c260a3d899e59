/*
 * Helpers for UTF-8 text that work on bytes and allocate only for the strings they return.
 * Characters are counted by their first bytes, and spaces are matched as whole byte sequences, so
 * valid text is not cut inside a character.
 */
#include "capture/text.hpp"

#include <array>

namespace kavri::capture {
namespace {

// Continuation bytes have the form 10xxxxxx; every other byte counts as the start of a character.
bool is_lead(unsigned char c) { return (c & 0xc0) != 0x80; }

// The White_Space characters beyond ASCII, as UTF-8.
constexpr std::array<std::string_view, 19> wide_spaces{
    "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};

std::size_t space_at_start(std::string_view s) {
    if (s.empty()) return 0;
    const char c = s.front();
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    for (auto w : wide_spaces)
        if (s.starts_with(w)) return w.size();
    return 0;
}

std::size_t space_at_end(std::string_view s) {
    if (s.empty()) return 0;
    const char c = s.back();
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    for (auto w : wide_spaces)
        if (s.ends_with(w)) return w.size();
    return 0;
}

}  // namespace

std::string first_chars(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_lead(static_cast<unsigned char>(text[i]))) {
            // Cuts just before the character that would exceed the count: "aéb" with a count of 2
            // stops at byte 3, as é takes two bytes.
            if (seen == count) return std::string(text.substr(0, i));
            ++seen;
        }
    }
    return std::string(text);
}

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) n += is_lead(static_cast<unsigned char>(c)) ? 1 : 0;
    return n;
}

// Each pass removes one space character, and a length of 0 ends the loop, also on empty text.
std::string trim_unicode(std::string_view text) {
    while (std::size_t n = space_at_start(text)) text.remove_prefix(n);
    while (std::size_t n = space_at_end(text)) text.remove_suffix(n);
    return std::string(text);
}

// Only A to Z are folded; bytes beyond ASCII must match exactly.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace kavri::capture
