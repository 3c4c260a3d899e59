/*
 * Encodes bytes as standard padded Base64 with libsodium, appending in place so that a caller can
 * reserve the final size first and build a large text without an intermediate string.
 */
#include "learning/base64.hpp"

#include <sodium.h>

namespace kavri::learning {

std::string base64(std::span<const std::uint8_t> bytes) {
    std::string out;
    append_base64(out, bytes);
    return out;
}

void append_base64(std::string& out, std::span<const std::uint8_t> bytes) {
    const std::size_t size = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    const std::size_t at = out.size();
    out.resize(at + size);
    sodium_bin2base64(out.data() + at, size, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(at + size - 1);  // the encoder counts its terminating NUL
}

// Padding is included: 4 bytes give 8 characters, and none give 0.
std::size_t base64_size(std::size_t bytes) {
    return sodium_base64_encoded_len(bytes, sodium_base64_VARIANT_ORIGINAL) - 1;
}

}  // namespace kavri::learning
