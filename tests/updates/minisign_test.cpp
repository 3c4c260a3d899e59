// Signatures in both minisign forms, made at test time with a fresh key, checked by the verifier.
#include "updates/minisign.hpp"

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "fakes/minisign_signer.hpp"

namespace {

using kavri::testing::base64;
using kavri::testing::TestSigner;
namespace minisign = kavri::updates::minisign;

const std::string kPackage(1000, 'p');
// The fields are separated by tabs, as stated_version expects them; the version is one field among
// others.
const std::string kComment = "timestamp:1700000000\tfile:kavri.run\tversion:1.4.18";

TEST(Minisign, TheConfiguredFormOfAKeyIs152CharactersAndReads) {
    TestSigner signer;
    // The configured form is base64 over the whole key file, comment line included. Its 152
    // characters hold at most 114 bytes, of which the key line takes 56.
    EXPECT_EQ(signer.configured_public_key().size(), 152u);
    EXPECT_TRUE(minisign::read_public_key(signer.configured_public_key()).has_value());

    auto config = kavri::config::build_context({});
    ASSERT_TRUE(config.has_value());
    EXPECT_TRUE(minisign::read_public_key(config->updater.public_key).has_value()) << "the built-in key is a minisign key";
}

TEST(Minisign, AKeptTestKeySignsAsTheKeyItWasMadeFrom) {
    const TestSigner made;
    const TestSigner kept = TestSigner::from_secret_line(made.secret_line());
    EXPECT_EQ(kept.configured_public_key(), made.configured_public_key());
    // The key is read from the original signer and the signature comes from the restored one, so
    // verification passes only if both hold the same secret.
    const auto key = *minisign::read_public_key(made.configured_public_key());
    EXPECT_TRUE(minisign::verify(key, kept.sign(kPackage, kComment), kPackage).has_value());
    EXPECT_THROW(TestSigner::from_secret_line("not a key"), std::runtime_error);
}

TEST(Minisign, KeysThatAreNotMinisignKeysAreRefused) {
    TestSigner signer;
    const std::string file = signer.public_key_file();
    // Skips the comment line and takes the key line: 42 bytes, made of a 2-byte algorithm, an
    // 8-byte key id and a 32-byte key, give 56 characters of base64.
    const std::string key_line = file.substr(file.find('\n') + 1, 56);
    const char* cases[] = {
        "",
        "not base64 at all!",
        "dW50cnVzdGVkIGNvbW1lbnQ6IG9ubHkK",  // a comment line alone
    };
    for (const char* text : cases) EXPECT_FALSE(minisign::read_public_key(text).has_value()) << text;
    EXPECT_FALSE(minisign::read_public_key(key_line).has_value()) << "the key line alone is not the configured form";
    // Comment line and both base64 layers are in order here, but the key line decodes to 2 + 30 =
    // 32 bytes instead of 42, so the length is the only reason to refuse it.
    EXPECT_FALSE(minisign::read_public_key(base64("untrusted comment: x\n" + base64("Ed" + std::string(30, 'k')) + "\n"))
                     .has_value())
        << "a key of the wrong length";
}

TEST(Minisign, BothFormsVerifyAndAnswerTheTrustedComment) {
    TestSigner signer;
    auto key = minisign::read_public_key(signer.configured_public_key());
    ASSERT_TRUE(key.has_value());
    // The prehashed form signs a hash of the package and the legacy form signs the package itself;
    // the verifier has to tell them apart by the algorithm letters in the signature line.
    for (auto form : {TestSigner::Form::Prehashed, TestSigner::Form::Legacy}) {
        auto comment = minisign::verify(*key, signer.sign(kPackage, kComment, form), kPackage);
        ASSERT_TRUE(comment.has_value()) << comment.error();
        EXPECT_EQ(*comment, kComment);
    }
    // Windows line ends and a missing final line break change nothing.
    std::string crlf;
    for (char c : signer.sign(kPackage, kComment)) {
        if (c == '\n') crlf += "\r";
        crlf += c;
    }
    EXPECT_TRUE(minisign::verify(*key, crlf, kPackage).has_value());
    std::string unterminated = signer.sign(kPackage, kComment);
    unterminated.pop_back();
    EXPECT_TRUE(minisign::verify(*key, unterminated, kPackage).has_value());
}

TEST(Minisign, WhatDoesNotHoldIsRefused) {
    TestSigner signer;
    TestSigner stranger;
    const auto key = *minisign::read_public_key(signer.configured_public_key());
    std::string changed = kPackage;
    // Turns one 'p' into 'q' and leaves the length as it was.
    changed[500] ^= 1;

    // The stranger's signature under the signer's key id: only the signature itself can tell.
    auto forged_id = stranger.sign(kPackage, kComment);
    // Decodes the key line and cuts out bytes 2 to 9, the key id that stands between the algorithm
    // letters and the key.
    const std::string signer_id = [&] {
        const std::string file = signer.public_key_file();
        const std::string line = file.substr(file.find('\n') + 1, 56);
        std::vector<unsigned char> raw(42);
        std::size_t n = 0;
        sodium_base642bin(raw.data(), raw.size(), line.data(), line.size(), nullptr, &n, nullptr, sodium_base64_VARIANT_ORIGINAL);
        return std::string(raw.begin() + 2, raw.begin() + 10);
    }();
    // Swaps the key id inside the signature line. That line decodes to 74 bytes: 2 for the
    // algorithm, 8 for the id and 64 for the signature. The other lines are copied as they are, so
    // the id is the only thing that changes.
    auto with_id = [&](const std::string& file, const std::string& id) {
        const auto first = file.find('\n') + 1;
        const auto second = file.find('\n', first);
        std::vector<unsigned char> raw(74);
        std::size_t n = 0;
        sodium_base642bin(raw.data(), raw.size(), file.data() + first, second - first, nullptr, &n, nullptr,
                          sodium_base64_VARIANT_ORIGINAL);
        std::copy(id.begin(), id.end(), raw.begin() + 2);
        return file.substr(0, first) + base64(raw.data(), raw.size()) + file.substr(second);
    };
    // Changes the second algorithm letter and nothing else. Minisign marks the legacy form "Ed"
    // and the prehashed form "ED", so 'D' on a legacy signature makes the verifier hash a package
    // that was signed unhashed.
    auto with_algorithm = [&](const std::string& file, char second_letter) {
        const auto first = file.find('\n') + 1;
        const auto second = file.find('\n', first);
        std::vector<unsigned char> raw(74);
        std::size_t n = 0;
        sodium_base642bin(raw.data(), raw.size(), file.data() + first, second - first, nullptr, &n, nullptr,
                          sodium_base64_VARIANT_ORIGINAL);
        raw[1] = static_cast<unsigned char>(second_letter);
        return file.substr(0, first) + base64(raw.data(), raw.size()) + file.substr(second);
    };
    const std::string good = signer.sign(kPackage, kComment);

    struct Case {
        const char* what;
        std::string signature;
        std::string data;
        std::string error;
    };
    // Each entry breaks one thing, so the exact text shows which check refused it. For the
    // three-line case, the search for a line break starts before the final one and finds the end
    // of the third line; cutting there drops the signature over the trusted comment. The changed
    // comment is swapped in after signing, so the package's own signature still holds and only
    // that last signature can fail.
    const Case cases[] = {
        {"one byte changed", good, changed, "the signature does not match the package"},
        {"one byte appended", good, kPackage + "x", "the signature does not match the package"},
        {"another key", stranger.sign(kPackage, kComment), kPackage, "the signature was made with another key"},
        {"another key under our id", with_id(forged_id, signer_id), kPackage, "the signature does not match the package"},
        {"a legacy signature marked prehashed", with_algorithm(signer.sign(kPackage, kComment, TestSigner::Form::Legacy), 'D'),
         kPackage, "the signature does not match the package"},
        {"an unknown algorithm", with_algorithm(good, 'x'), kPackage, "the signature uses an unknown algorithm"},
        {"a trusted comment changed after signing", signer.sign(kPackage, kComment, TestSigner::Form::Prehashed,
                                                                "timestamp:1700000000\tfile:kavri.run\tversion:9.9.9"),
         kPackage, "the signature's trusted comment was not signed with this key"},
        {"three lines", good.substr(0, good.rfind('\n', good.size() - 2)), kPackage, "the signature is not a minisign signature"},
        {"no signature at all", "", kPackage, "the signature is not a minisign signature"},
        {"a line that is not base64", "untrusted comment: x\n!!!\ntrusted comment: y\n" + base64(std::string(64, 'g')) + "\n",
         kPackage, "the signature is not a minisign signature"},
        {"a short signature line", "untrusted comment: x\n" + base64(std::string(10, 'E')) + "\ntrusted comment: y\n" +
                                       base64(std::string(64, 'g')) + "\n",
         kPackage, "the signature is not a minisign signature"},
    };
    for (const auto& c : cases) {
        auto verified = minisign::verify(key, c.signature, c.data);
        // Stops at a wrongly accepted case, since error() may only be read when there is no value.
        ASSERT_FALSE(verified.has_value()) << c.what;
        EXPECT_EQ(verified.error(), c.error) << c.what;
    }
}

TEST(Minisign, TheStatedVersionIsTheVersionField) {
    struct Case {
        const char* comment;
        std::optional<std::string> version;
    };
    // The name must stand at the beginning of a field, and a tab or a space separates fields.
    // "file:version:1.4.18" is a single field called file, so a plain search for "version:" would
    // wrongly find 1.4.18 in it. An empty value counts as no version, not as an empty one.
    const Case cases[] = {
        {"timestamp:1\tfile:k.run\tversion:1.4.18", "1.4.18"},
        {"version:2.0.0-beta.1 file:k.run", "2.0.0-beta.1"},
        {"timestamp:1\tfile:k.run\thashed", std::nullopt},
        {"file:version:1.4.18", std::nullopt},
        {"version:", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(minisign::stated_version(c.comment), c.version) << c.comment;
}

}  // namespace
