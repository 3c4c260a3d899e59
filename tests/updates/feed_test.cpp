/*
 * Feeds JSON texts to read_feed against one fixed running version and checks its three outcomes:
 * an offered update, an empty optional when the feed names nothing newer, and an error text. The
 * outer expected tells a readable feed from an unreadable one and the inner optional tells newer
 * from not newer, so the outer one is checked before anything inside it is read.
 */
#include "updates/feed.hpp"

#include <gtest/gtest.h>

namespace {

using kavri::updates::parse_version;
using kavri::updates::read_feed;
using kavri::updates::Update;

// Dereferenced unchecked while the statics are set up, so this text has to stay a semantic
// version.
const auto kCurrent = *parse_version("1.4.17");

TEST(Feed, ANewerReleaseIsOfferedWithWhatTheFeedSays) {
    auto found = read_feed(R"({"version":"1.4.18","notes":"Faster rings.","url":"https://r.example/k.run",
                              "signature":"c2ln","pub_date":"2024-01-01T00:00:00Z"})",
                           kCurrent);
    ASSERT_TRUE(found.has_value()) << found.error();
    ASSERT_TRUE(found->has_value());
    // The empty braces are the request headers, which this feed does not supply; pub_date has no
    // counterpart in the result.
    EXPECT_EQ(**found, (Update{"1.4.18", "Faster rings.", "https://r.example/k.run", {}, "c2ln"}));

    auto bare = read_feed(R"({"version":"2.0.0","notes":null,"url":"https://r.example/k.run"})", kCurrent);
    ASSERT_TRUE(bare && bare->has_value());
    EXPECT_EQ((*bare)->notes, std::nullopt);
    EXPECT_EQ((*bare)->signature, "") << "a missing signature is refused at the installation";
}

TEST(Feed, NothingNewerOffersNothing) {
    // Build metadata does not count in the order of semantic versions, so 1.4.17+rebuild ranks
    // equal to the running version.
    for (const char* version : {"1.4.17", "1.4.16", "1.4.17+rebuild", "1.4.18-beta.1" /* below 1.4.18 but above 1.4.17 */}) {
        auto found = read_feed(std::string(R"({"url":"https://r.example/k.run","version":")") + version + "\"}", kCurrent);
        ASSERT_TRUE(found.has_value()) << version;
        if (std::string_view(version) == "1.4.18-beta.1") EXPECT_TRUE(found->has_value()) << version;
        else EXPECT_FALSE(found->has_value()) << version;
    }
    // Nothing is offered, so the package's fields are not needed.
    EXPECT_TRUE(read_feed(R"({"version":"1.0.0"})", kCurrent).has_value());
}

TEST(Feed, AFeedThatCannotBeReadIsAnError) {
    struct Case {
        const char* feed;
        const char* error;
    };
    // A package address is demanded only of a newer version: 1.5.0 without one fails here, while
    // 1.0.0 without one passes above.
    const Case cases[] = {
        {"{", "the update feed is not a JSON object"},
        {"[]", "the update feed is not a JSON object"},
        {R"({"notes":"x"})", "the update feed names no version"},
        {R"({"version":1})", "the update feed names no version"},
        {R"({"version":"latest"})", "the update feed's version \"latest\" is not a semantic version"},
        {R"({"version":"1.5.0"})", "the update feed names no package address"},
        {R"({"version":"1.5.0","url":""})", "the update feed names no package address"},
        {R"({"version":"1.5.0","url":"https://x","notes":5})", "the update feed's notes are not text"},
        {R"({"version":"1.5.0","url":"https://x","signature":{}})", "the update feed's signature is not text"},
    };
    for (const auto& c : cases) {
        auto found = read_feed(c.feed, kCurrent);
        ASSERT_FALSE(found.has_value()) << c.feed;
        EXPECT_EQ(found.error(), c.error) << c.feed;
    }
}

}  // namespace
