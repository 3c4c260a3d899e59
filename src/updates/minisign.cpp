/*
 * Reads minisign public keys and checks detached signatures with libsodium. Key and signature
 * files are split into lines, and their base64 lines are decoded and cut at fixed offsets.
 * Verification goes from the file's form to the key id, then to the package signature and last to
 * the global signature, and the trusted comment is returned only when all of them hold. That
 * comment can then be searched for the version it states.
 */
#include "updates/minisign.hpp"

#include <sodium.h>

#include <vector>

namespace kavri::updates::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
// Both layouts start with 2 algorithm bytes and an 8-byte key id. A 32-byte key makes 42 bytes,
// and a 64-byte signature makes 74.
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

bool sodium_ready() {
    // The static runs sodium_init once, even with several threads. It returns 1 when the library
    // is already initialised, so the test is for zero or more.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Strict standard base64 (with padding); none for anything else.
std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
    // Four characters carry three bytes, and the extra 3 leave room for an incomplete group: 56
    // characters get 45 bytes for the 42 they hold.
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // When given an end pointer, the decoder stops at the first foreign character and can still
    // report success. Comparing end with the end of the text is what refuses trailing characters,
    // a line break included.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

// The file's lines without their line ends; a last empty line (the final line break) is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    // Each line is a view into the text, which must outlive the result. "a\r\nb\n" gives "a" and
    // "b".
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool verify_detached(const unsigned char* signature, const unsigned char* message, std::size_t length,
                     const PublicKey& key) {
    return crypto_sign_verify_detached(signature, message, length, key.key.data()) == 0;
}

}  // namespace

// Decodes base64 twice: first the whole configured text, then the second line of the file inside
// it.
std::expected<PublicKey, std::string> read_public_key(std::string_view text) {
    const std::string bad = "the configured public key is not a minisign public key";
    auto file = from_base64(text);
    if (!file) return std::unexpected(bad);
    const auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return std::unexpected(bad);
    auto raw = from_base64(lines[1]);
    if (!raw || raw->size() != kKeyBytes || (*raw)[0] != 'E' || (*raw)[1] != 'd') return std::unexpected(bad);
    PublicKey key;
    // Bytes 2 to 9 are the key id and bytes 10 to 41 the key; the size test above makes these
    // ranges valid.
    std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
    std::copy(raw->begin() + 10, raw->end(), key.key.begin());
    return key;
}

std::expected<std::string, std::string> verify(const PublicKey& key, std::string_view signature_file,
                                               std::string_view data) {
    if (!sodium_ready()) return std::unexpected(std::string("the signature checker could not start"));
    const std::string unreadable = "the signature is not a minisign signature";
    const auto lines = lines_of(signature_file);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
        return std::unexpected(unreadable);
    }
    auto signature = from_base64(lines[1]);
    auto global = from_base64(lines[3]);
    if (!signature || signature->size() != kSignatureBytes || !global || global->size() != crypto_sign_BYTES) {
        return std::unexpected(unreadable);
    }
    const unsigned char* algorithm = signature->data();
    const unsigned char* key_id = signature->data() + 2;
    const unsigned char* package_signature = signature->data() + 10;
    const bool prehashed = algorithm[0] == 'E' && algorithm[1] == 'D';
    const bool legacy = algorithm[0] == 'E' && algorithm[1] == 'd';
    if (!prehashed && !legacy) return std::unexpected(std::string("the signature uses an unknown algorithm"));
    // The id only tells a wrong key apart from a damaged package; the proof lies in the signature
    // checks below.
    if (!std::equal(key.key_id.begin(), key.key_id.end(), key_id)) {
        return std::unexpected(std::string("the signature was made with another key"));
    }

    bool holds = false;
    if (prehashed) {
        // The maximum length is 64 bytes, the BLAKE2b-512 size that prehashed signatures are made
        // over. A shorter output would be a different hash and no signature would match.
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
        holds = verify_detached(package_signature, hash, sizeof hash, key);
    } else {
        holds = verify_detached(package_signature, reinterpret_cast<const unsigned char*>(data.data()), data.size(), key);
    }
    if (!holds) return std::unexpected(std::string("the signature does not match the package"));

    // The global signature covers the package signature followed by the trusted comment.
    const std::string_view comment = lines[2].substr(kTrusted.size());
    // Rebuilds the signed message: 64 signature bytes and then the comment without its prefix, so
    // a comment of 10 bytes makes 74. This ties the comment to this one package signature.
    std::vector<unsigned char> signed_comment(package_signature, package_signature + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (!verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key)) {
        return std::unexpected(std::string("the signature's trusted comment was not signed with this key"));
    }
    return std::string(comment);
}

// Takes the first field with a value: "timestamp:1 version:1.4.18" gives "1.4.18". A bare
// "version:" is passed over, and repeated separators only produce empty fields.
std::optional<std::string> stated_version(std::string_view trusted_comment) {
    constexpr std::string_view kField = "version:";
    std::string_view rest = trusted_comment;
    while (!rest.empty()) {
        const auto end = rest.find_first_of(" \t");
        const std::string_view field = rest.substr(0, end);
        if (field.starts_with(kField) && field.size() > kField.size()) return std::string(field.substr(kField.size()));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return std::nullopt;
}

}  // namespace kavri::updates::minisign
