/*
 * Normalises line endings, hashes the result with SHA-256 and wraps the base64 digest in the
 * quoted form of a Content-Security-Policy source.
 */
#include "assets/script_hash.hpp"

#include <sodium.h>

namespace kavri::assets {

std::string script_hash(std::string_view text) {
    std::string lf;
    lf.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            lf.push_back('\n');
            // Skips the LF of a CR LF pair, so "a\r\nb" hashes like "a\nb" and not with two line
            // breaks.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            lf.push_back(text[i]);
        }
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(lf.data()), lf.size());
    // The length macro includes the terminating NUL.
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

}  // namespace kavri::assets
