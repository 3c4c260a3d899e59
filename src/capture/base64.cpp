/*
 * Turns bytes into padded base64 text at the end of a string. append_base64 grows the output once
 * by base64_size, then writes through a pointer: whole groups from the pair table, the tail letter
 * by letter.
 */
#include "capture/base64.hpp"

#include <array>
#include <cstring>

namespace kavri::capture {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every 12 bits of input as its two letters: three bytes are two look-ups.
constexpr auto kPairs = [] {
    std::array<std::array<char, 2>, 4096> pairs{};
    for (unsigned i = 0; i < pairs.size(); ++i) pairs[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
    return pairs;
}();

}  // namespace

// Rounds up to whole groups: 0 bytes need 0 characters, 1 to 3 need 4, and 4 need 8.
std::size_t base64_size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

void append_base64(std::string& out, std::span<const std::uint8_t> bytes) {
    const std::size_t at = out.size();
    out.resize(at + base64_size(bytes.size()));
    // Taken after the resize, which may move the buffer; for the same reason bytes must not view
    // out's own storage.
    char* text = out.data() + at;
    const std::uint8_t* in = bytes.data();
    const std::size_t whole = bytes.size() / 3 * 3;
    for (std::size_t i = 0; i < whole; i += 3, text += 4) {
        const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        std::memcpy(text, kPairs[v >> 12].data(), 2);
        std::memcpy(text + 2, kPairs[v & 0xFFF].data(), 2);
    }
    const std::size_t left = bytes.size() - whole;
    if (left == 0) return;
    // Missing bytes count as zero bits: 4D alone gives TQ==, and 4D 61 gives TWE=.
    const std::uint32_t v = (std::uint32_t{in[whole]} << 16) | (left == 2 ? std::uint32_t{in[whole + 1]} << 8 : 0);
    text[0] = kAlphabet[v >> 18];
    text[1] = kAlphabet[(v >> 12) & 63];
    text[2] = left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    text[3] = '=';
}

std::string base64(std::span<const std::uint8_t> bytes) {
    std::string out;
    append_base64(out, bytes);
    return out;
}

}  // namespace kavri::capture
