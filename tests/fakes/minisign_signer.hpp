/*
 * Builds the text files minisign works with, from libsodium's Ed25519 calls and a random 8-byte
 * key id. The constructor makes a new key, and from_secret_line() restores one that secret_line()
 * wrote. The key file and the signature carry the same id, which lets a verifier pair them.
 * configured_public_key() and feed_signature() wrap those whole files in a second layer of base64.
 */
#pragma once
// A signing key made at test time, writing minisign key and signature files, so tests never need
// a committed private key.
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kavri::testing {

inline std::string base64(const unsigned char* data, std::size_t size) {
    // The length macro counts the terminating zero that libsodium writes: 3 bytes need 5
    // characters here, and 4 remain after the resize.
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}
inline std::string base64(std::string_view text) {
    return base64(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

class TestSigner {
public:
    enum class Form { Prehashed, Legacy };

    TestSigner() {
        // A repeated sodium_init() returns 1, so only a negative result is a failure and many
        // signers can be made.
        if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
        crypto_sign_keypair(public_key_.data(), secret_key_.data());
        randombytes_buf(key_id_.data(), key_id_.size());
    }

    // The key kept between runs: one line, the base64 of key id and secret key. Only test
    // builds use such a key; it never leaves the build folder.
    std::string secret_line() const {
        std::vector<unsigned char> raw(key_id_.begin(), key_id_.end());
        raw.insert(raw.end(), secret_key_.begin(), secret_key_.end());
        return base64(raw.data(), raw.size()) + "\n";
    }
    static TestSigner from_secret_line(std::string_view line) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        // Holds 8 + 64 = 72 bytes. A longer line fails to decode because it does not fit, and a
        // shorter one is caught by the size comparison.
        std::array<unsigned char, 8 + crypto_sign_SECRETKEYBYTES> raw{};
        std::size_t size = 0;
        // The constructor starts libsodium and makes a throwaway key, whose three parts are all
        // overwritten below.
        TestSigner signer;
        if (sodium_base642bin(raw.data(), raw.size(), line.data(), line.size(), nullptr, &size, nullptr,
                              sodium_base64_VARIANT_ORIGINAL) != 0 || size != raw.size()) {
            throw std::runtime_error("not a test key");
        }
        std::copy_n(raw.begin(), 8, signer.key_id_.begin());
        std::copy_n(raw.begin() + 8, crypto_sign_SECRETKEYBYTES, signer.secret_key_.begin());
        // The saved line holds no public key, so it is derived again; this must follow the copy of
        // the secret key.
        crypto_sign_ed25519_sk_to_pk(signer.public_key_.data(), signer.secret_key_.data());
        return signer;
    }

    // The key as the configuration holds it: the base64 of the whole public key file.
    std::string configured_public_key() const { return base64(public_key_file()); }

    std::string public_key_file() const {
        std::vector<unsigned char> raw{'E', 'd'};
        raw.insert(raw.end(), key_id_.begin(), key_id_.end());
        raw.insert(raw.end(), public_key_.begin(), public_key_.end());
        return "untrusted comment: minisign public key " + hex_id() + "\n" + base64(raw.data(), raw.size()) + "\n";
    }

    // The signature file of `data`; a `written_comment` is shown in place of the one signed.
    std::string sign(std::string_view data, std::string_view trusted_comment, Form form = Form::Prehashed,
                     std::string_view written_comment = {}) const {
        // The prehashed form signs a 64-byte BLAKE2b hash of the data, the legacy form the data
        // itself. The second letter of the mark, 'D' or 'd', tells the verifier which one to
        // check.
        std::array<unsigned char, 64> signature{};
        if (form == Form::Prehashed) {
            unsigned char hash[crypto_generichash_BYTES_MAX];
            crypto_generichash(hash, sizeof hash, bytes(data), data.size(), nullptr, 0);
            crypto_sign_detached(signature.data(), nullptr, hash, sizeof hash, secret_key_.data());
        } else {
            crypto_sign_detached(signature.data(), nullptr, bytes(data), data.size(), secret_key_.data());
        }
        std::vector<unsigned char> line{'E', static_cast<unsigned char>(form == Form::Prehashed ? 'D' : 'd')};
        line.insert(line.end(), key_id_.begin(), key_id_.end());
        line.insert(line.end(), signature.begin(), signature.end());

        // The second signature covers the first one's 64 bytes followed by the trusted comment,
        // without its "trusted comment: " label or line end.
        std::vector<unsigned char> global_message(signature.begin(), signature.end());
        global_message.insert(global_message.end(), trusted_comment.begin(), trusted_comment.end());
        std::array<unsigned char, 64> global{};
        crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(), secret_key_.data());

        // Only the visible text is swapped. The second signature still covers `trusted_comment`,
        // so a different `written_comment` yields a file whose comment does not verify.
        const std::string_view shown = written_comment.empty() ? trusted_comment : written_comment;
        return "untrusted comment: signature from a test key\n" + base64(line.data(), line.size()) +
               "\ntrusted comment: " + std::string(shown) + "\n" + base64(global.data(), global.size()) + "\n";
    }

    // The form a feed carries: the base64 of the signature file.
    std::string feed_signature(std::string_view data, std::string_view version, Form form = Form::Prehashed) const {
        return base64(sign(data, "timestamp:1700000000\tfile:kavri.run\tversion:" + std::string(version), form));
    }

private:
    static const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
    std::string hex_id() const {
        static constexpr char digits[] = "0123456789ABCDEF";
        std::string out;
        // The id is printed as a little-endian number, last byte first: bytes 01 02 03 04 05 06 07
        // 08 give "0807060504030201".
        for (auto it = key_id_.rbegin(); it != key_id_.rend(); ++it) {
            out.push_back(digits[*it >> 4]);
            out.push_back(digits[*it & 15]);
        }
        return out;
    }

    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key_{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key_{};
    std::array<unsigned char, 8> key_id_{};
};

}  // namespace kavri::testing
