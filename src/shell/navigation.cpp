/*
 * Sorts an address by its prefix and scheme alone. Own pages are settled first, so the browser
 * schemes are weighed only for foreign addresses.
 */
#include "shell/navigation.hpp"

#include <array>
#include <cctype>
#include <string>

namespace kavri::shell {
namespace {

// Lower-cased, so "HTTPS:" matches "https"; empty for a missing or malformed scheme, which then
// ends in refuse.
std::string scheme_of(std::string_view uri) {
    const auto colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string scheme;
    for (char c : uri.substr(0, colon)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return scheme;
}

}  // namespace

// The closing slash keeps out a longer host that merely begins with "localhost".
bool is_own_page(std::string_view uri) { return uri.starts_with("kavri://localhost/"); }

Navigation navigation_verdict(std::string_view uri, bool followed_link) {
    if (is_own_page(uri)) return Navigation::follow;
    constexpr std::array<std::string_view, 3> browser_schemes = {"http", "https", "mailto"};
    const std::string scheme = scheme_of(uri);
    if (scheme == "about" || scheme == "data") return Navigation::frame_only;
    for (auto s : browser_schemes) {
        if (followed_link && scheme == s) return Navigation::open_in_browser;
    }
    return Navigation::refuse;
}

}  // namespace kavri::shell
