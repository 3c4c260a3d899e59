#pragma once
// Detached minisign signatures checked with libsodium: Ed25519 over the data ("Ed") or over its
// BLAKE2b-512 hash ("ED"), and the global signature that makes the trusted comment trustworthy.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kavri::updates::minisign {

struct PublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};

// `text`: the public key as configured, the base64 of the whole key file (its comment line and
// its key line).
std::expected<PublicKey, std::string> read_public_key(std::string_view text);

// Checks `data` against the signature file `signature_file` (its four lines) and answers the
// trusted comment once the signature, the key id and the global signature all hold.
std::expected<std::string, std::string> verify(const PublicKey& key, std::string_view signature_file,
                                               std::string_view data);

// The version a trusted comment states: the value of its "version:" field (fields are separated
// by tabs or spaces); none when it states none.
std::optional<std::string> stated_version(std::string_view trusted_comment);

}  // namespace kavri::updates::minisign
