#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kavri::shell {

enum class ScopeRefusal { outside, missing };

// The file that a kavri-asset:// request path names ("/" + the percent-encoded absolute path),
// resolved to its canonical form. Refused as `outside` unless it lies at some depth below the
// canonical scope folder (so ".." and links out are refused); `missing` when inside but absent.
std::expected<std::filesystem::path, ScopeRefusal> resolve_in_scope(const std::filesystem::path& scope,
                                                                     std::string_view request_path);

// Inclusive byte range of a file.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// Reads a Range header ("bytes=a-b", "bytes=a-", "bytes=-n"; the first range of a list) for a file
// of `size` bytes. Nothing for a header that asks for the whole file or cannot be read (served
// whole, as HTTP allows); an error when the range cannot be satisfied (status 416).
std::expected<std::optional<ByteRange>, std::string> parse_range(std::string_view header, std::uint64_t size);

}  // namespace kavri::shell
