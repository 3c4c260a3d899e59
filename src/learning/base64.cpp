#include "learning/base64.hpp"

#include <sodium.h>

namespace kavri::learning {

std::string base64(std::span<const std::uint8_t> bytes) {
    const std::size_t size = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string out(size, '\0');
    sodium_bin2base64(out.data(), size, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(size - 1);  // the encoder counts its terminating NUL
    return out;
}

}  // namespace kavri::learning
