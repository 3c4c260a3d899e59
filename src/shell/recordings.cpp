/*
 * Answers two questions about a request for a recording: which file it names, and which bytes of
 * that file it wants. The path is decoded, made canonical and only then compared with the scope
 * folder; the range is worked out separately from the file's size, so neither step opens the file.
 */
#include "shell/recordings.hpp"

#include "assets/lookup.hpp"

#include <charconv>

namespace kavri::shell {
namespace fs = std::filesystem;
namespace {

// Compares whole path components, not characters, so a folder "rec" does not take in its neighbour
// "records".
bool inside(const fs::path& scope, const fs::path& path) {
    auto s = scope.begin(), p = path.begin();
    for (; s != scope.end(); ++s, ++p) {
        if (p == path.end() || *s != *p) return false;
    }
    return p != path.end();  // strictly below the folder, not the folder itself
}

// Digits only: a sign, a space, trailing text or a value too large for 64 bits gives nothing.
std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

}  // namespace

std::expected<fs::path, ScopeRefusal> resolve_in_scope(const fs::path& scope, std::string_view request_path) {
    if (request_path.starts_with("/")) request_path.remove_prefix(1);
    const std::string decoded = assets::percent_decode(request_path);
    // A zero byte would end the path early in the system calls, which take C strings.
    if (decoded.empty() || decoded.find('\0') != std::string::npos) return std::unexpected(ScopeRefusal::outside);
    const fs::path requested(decoded);
    if (!requested.is_absolute()) return std::unexpected(ScopeRefusal::outside);

    std::error_code ec;
    const fs::path root = fs::canonical(scope, ec);
    if (ec) return std::unexpected(ScopeRefusal::outside);
    // Resolves links and ".." before the scope test, and fails when the file does not exist.
    const fs::path real = fs::canonical(requested, ec);
    if (ec) {
        // Absent: still tell "not there" from "not yours" by the path's lexical form.
        const fs::path lexical = requested.lexically_normal();
        return std::unexpected(inside(fs::weakly_canonical(scope, ec), lexical) ? ScopeRefusal::missing
                                                                                 : ScopeRefusal::outside);
    }
    if (!inside(root, real)) return std::unexpected(ScopeRefusal::outside);
    // A folder inside the scope counts as missing too.
    if (!fs::is_regular_file(real, ec)) return std::unexpected(ScopeRefusal::missing);
    return real;
}

std::expected<std::optional<ByteRange>, std::string> parse_range(std::string_view header, std::uint64_t size) {
    constexpr std::string_view unit = "bytes=";
    if (!header.starts_with(unit)) return std::nullopt;
    std::string_view spec = header.substr(unit.size());
    if (auto comma = spec.find(','); comma != std::string_view::npos) spec = spec.substr(0, comma);
    while (!spec.empty() && spec.front() == ' ') spec.remove_prefix(1);
    while (!spec.empty() && spec.back() == ' ') spec.remove_suffix(1);
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view a = spec.substr(0, dash), b = spec.substr(dash + 1);
    const std::string unsatisfiable = "The requested range is not inside the file.";
    if (a.empty()) {  // the last n bytes
        auto n = number(b);
        if (!n) return std::nullopt;
        if (*n == 0 || size == 0) return std::unexpected(unsatisfiable);
        // With a size of 100, "-30" gives bytes 70 to 99, and "-500" is cut to the whole file, 0
        // to 99.
        const std::uint64_t count = std::min(*n, size);
        return ByteRange{size - count, size - 1};
    }
    auto first = number(a);
    if (!first) return std::nullopt;
    // A start at or past the end is an error, which also covers an empty file; past this check
    // size is at least 1, so size - 1 cannot wrap.
    if (*first >= size) return std::unexpected(unsatisfiable);
    std::uint64_t last = size - 1;
    if (!b.empty()) {
        auto end = number(b);
        // A backward range such as "9-3" counts as unreadable, not as unsatisfiable.
        if (!end || *end < *first) return std::nullopt;
        // An end past the file is cut back: "90-500" of 100 bytes gives 90 to 99.
        last = std::min(*end, size - 1);
    }
    return ByteRange{*first, last};
}

}  // namespace kavri::shell
