/*
 * Runs navigation_verdict over a table of addresses, each paired with whether a followed link led
 * to it, and compares the answer with the expected verdict.
 */
#include "shell/navigation.hpp"

#include <gtest/gtest.h>

namespace {

using kavri::shell::Navigation;
using kavri::shell::navigation_verdict;

TEST(Navigation, OnlyOurOwnPagesAreFollowedAndOnlyFollowedWebLinksReachTheBrowser) {
    struct Case {
        std::string_view uri;
        bool followed_link;
        Navigation verdict;
    };
    // The host must match whole: in localhost.example.test our name is only the beginning, and
    // before the @ it is a user name, so both are refused. The https address appears twice and
    // differs only in the flag: followed, it goes to the browser, otherwise it is refused.
    const Case cases[] = {
        {"kavri://localhost/main.html", false, Navigation::follow},
        {"kavri://localhost/record/control.html#take", true, Navigation::follow},
        {"kavri://localhost.example.test/main.html", true, Navigation::refuse},
        {"kavri://localhost@example.test/main.html", true, Navigation::refuse},
        {"kavri-asset://localhost/%2Ftmp%2Fdropped.html", true, Navigation::refuse},
        {"file:///tmp/dropped.html", true, Navigation::refuse},
        {"file:///tmp/dropped.html", false, Navigation::refuse},
        {"https://example.test/help", true, Navigation::open_in_browser},
        {"HTTP://example.test/help", true, Navigation::open_in_browser},
        {"mailto:help@example.test", true, Navigation::open_in_browser},
        {"https://example.test/help", false, Navigation::refuse},
        {"data:text/html,<p>elsewhere", true, Navigation::frame_only},
        {"about:blank", false, Navigation::frame_only},
        {"javascript:alert(1)", true, Navigation::refuse},
        {"", true, Navigation::refuse},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(navigation_verdict(c.uri, c.followed_link), c.verdict) << c.uri << " link=" << c.followed_link;
    }
}

}  // namespace
