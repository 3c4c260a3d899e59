#pragma once

#include <string_view>

namespace kavri::shell {

// What a view does with a request to show another address.
enum class Navigation {
    follow,           // one of our own pages
    frame_only,       // a document made in place (about:, data:): fine in a frame, never the view's page
    refuse,           // anything else stays out of the view
    open_in_browser,  // a link the user followed out of our pages: the browser shows it instead
};

// `followed_link`: the user clicked a link or asked for a new window; anything else (a script, a
// dropped file, a redirect) never reaches the browser.
Navigation navigation_verdict(std::string_view uri, bool followed_link);

// The page-API origin: the kavri scheme on its one host.
bool is_own_page(std::string_view uri);

}  // namespace kavri::shell
