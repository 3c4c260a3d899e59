/*
 * Parses version text strictly and orders the results, so that versions compare with the ordinary
 * operators. parse_version cuts the text from the right, first the build suffix and then the
 * pre-release, and hands the three remaining parts to number(). Text that breaks a rule gives
 * nullopt, never a partly filled Version. The comparison relies on what parsing ensures, above all
 * that numeric identifiers have no leading zeros.
 */
#include "updates/version.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace kavri::updates {
namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Leading zeros are refused, so "0" passes and "01" does not. A value beyond 64 bits makes
// from_chars report an error and gives nullopt too.
std::optional<std::uint64_t> number(std::string_view s) {
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Empty parts are kept: "1..2" gives "1", "" and "2", so callers can refuse stray dots. The views
// point into the caller's text.
std::vector<std::string_view> split(std::string_view s, char at) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto end = s.find(at);
        parts.push_back(s.substr(0, end));
        if (end == std::string_view::npos) return parts;
        s.remove_prefix(end + 1);
    }
}

// Numeric identifiers rank below alphanumeric ones and compare as numbers.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool a_num = all_digits(a);
    const bool b_num = all_digits(b);
    if (a_num && b_num) {
        // Without leading zeros the longer number is the greater, so "9" ranks below "10". Equal
        // lengths compare as text, and with no conversion nothing can overflow.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a <=> b;
    }
    if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    return a <=> b;
}

}  // namespace

std::strong_ordering Version::operator<=>(const Version& other) const {
    if (auto c = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch); c != 0) return c;
    // A release ranks above every pre-release of the same numbers.
    if (pre_release.empty() != other.pre_release.empty()) {
        return pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    const std::size_t n = std::min(pre_release.size(), other.pre_release.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (auto c = compare_identifier(pre_release[i], other.pre_release[i]); c != 0) return c;
    }
    // The shared identifiers are all equal here, so the longer list wins: alpha ranks below
    // alpha.1.
    return pre_release.size() <=> other.pre_release.size();
}

std::optional<Version> parse_version(std::string_view text) {
    std::string_view core = text;
    // The build suffix is cut first because it may hold a hyphen itself: in 1.2.3+a-b no
    // pre-release begins.
    if (const auto plus = core.find('+'); plus != std::string_view::npos) {
        for (auto part : split(core.substr(plus + 1), '.'))
            if (!identifier_chars(part)) return std::nullopt;
        core = core.substr(0, plus);
    }
    std::string_view pre;
    if (const auto dash = core.find('-'); dash != std::string_view::npos) {
        pre = core.substr(dash + 1);
        if (pre.empty()) return std::nullopt;
        core = core.substr(0, dash);
    }
    const auto numbers = split(core, '.');
    if (numbers.size() != 3) return std::nullopt;
    Version v;
    auto major = number(numbers[0]);
    auto minor = number(numbers[1]);
    auto patch = number(numbers[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    if (!pre.empty()) {
        for (auto part : split(pre, '.')) {
            if (!identifier_chars(part) || (all_digits(part) && part.size() > 1 && part[0] == '0')) return std::nullopt;
            v.pre_release.emplace_back(part);
        }
    }
    return v;
}

}  // namespace kavri::updates
