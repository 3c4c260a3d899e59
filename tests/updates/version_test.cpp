/*
 * Pins down which strings parse_version accepts and how the versions it returns compare. Numeric
 * parts compare as numbers, so 1.4.9 is below 1.4.17 and beta.2 below beta.11.
 */
#include "updates/version.hpp"

#include <gtest/gtest.h>

namespace {

using kavri::updates::parse_version;

TEST(Version, OrderFollowsSemanticVersionPrecedence) {
    // Each is lower than the next.
    const char* ascending[] = {"0.9.9", "1.4.9", "1.4.17", "1.4.18-alpha", "1.4.18-alpha.1", "1.4.18-alpha.beta",
                               "1.4.18-beta.2", "1.4.18-beta.11", "1.4.18-rc.1", "1.4.18", "1.10.0", "2.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto low = parse_version(ascending[i]);
        auto high = parse_version(ascending[i + 1]);
        // Stops the test before the dereferences below if either text fails to parse.
        ASSERT_TRUE(low && high) << ascending[i] << " " << ascending[i + 1];
        EXPECT_LT(*low, *high) << ascending[i] << " < " << ascending[i + 1];
    }
    EXPECT_EQ(*parse_version("1.4.17+build.5"), *parse_version("1.4.17")) << "build metadata does not count";
}

TEST(Version, OnlyWholeSemanticVersionsRead) {
    // The last entry's major number has twenty digits, more than 64 bits hold, and must be refused
    // rather than wrap.
    const char* bad[] = {"", "1.4", "1.4.17.1", "v1.4.17", "01.4.17", "1.4.x", "1.4.17-", "1.4.17-01", "1.4.17-a..b",
                         "1.4.17+", " 1.4.17", "1.4.-1", "99999999999999999999.0.0"};
    for (const char* text : bad) EXPECT_FALSE(parse_version(text).has_value()) << text;
}

}  // namespace
