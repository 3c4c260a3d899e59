/*
 * Compares the encoder with short texts written out by hand and with libsodium's encoder on
 * pseudo-random bytes, and checks that appending leaves the text already in the string alone.
 */
#include "capture/base64.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <random>
#include <vector>

namespace {

using kavri::capture::append_base64;
using kavri::capture::base64;
using kavri::capture::base64_size;

std::string sodium_text(const std::vector<std::uint8_t>& bytes) {
    // The length libsodium reports counts the terminating zero, which the pop below removes: one
    // byte gives 5, and 4 characters remain.
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();
    return text;
}

TEST(Base64, KnownTextsAndEveryTailLength) {
    const std::pair<std::string, std::string> known[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"}, {std::string("\0\0", 2), "AAA="}};
    for (const auto& [plain, text] : known) {
        const std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
        EXPECT_EQ(base64(bytes), text) << plain;
        EXPECT_EQ(base64_size(bytes.size()), text.size()) << plain;
    }
}

TEST(Base64, AgreesWithTheLibraryAndAppendsAfterWhatIsThere) {
    std::mt19937 random(7);
    // The sizes around 4096 leave 0, 1 and 2 bytes over after groups of three: 4095 is 3 * 1365,
    // so 4096 leaves one and 4097 two.
    for (std::size_t size : {1u, 2u, 3u, 4u, 5u, 4095u, 4096u, 4097u, 600001u}) {
        std::vector<std::uint8_t> bytes(size);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        std::string out = "{\"image\":\"";
        append_base64(out, bytes);
        EXPECT_EQ(out, "{\"image\":\"" + sodium_text(bytes)) << size;
    }
}

}  // namespace
