#pragma once
// The JSON value type: nlohmann::json keeps object keys unique and in ascending byte order and
// keeps integers apart from fractions, which is what every held JSON value needs.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kavri::wire {

using Json = nlohmann::json;

// At most this many `[` / `{` levels are open at once in any text we read.
inline constexpr int kMaxDepth = 127;

// An integer beyond the 64-bit ranges has no place among nlohmann's numbers, and as a float it
// would read (and be described) as one. It is held as bytes of this subtype with its decimal
// text, so that readers see an integer and writers give it back digit for digit.
inline constexpr std::uint8_t kBigIntegerSubtype = 0x49;
Json big_integer(std::string_view literal);
// The decimal text of such a value, or none for any other value.
std::optional<std::string_view> big_integer_text(const Json& value);

// Parses one JSON text into a value (last duplicate key wins), depth-bounded like every read.
// Use this instead of nlohmann::json::parse for anything that came from outside.
std::expected<Json, std::string> parse_value(std::string_view text);

// Compact text of a value: keys in the value's (sorted) order, floats by the float rule.
// (to_text(value) from wire/codec.hpp does the same.)
void append_value(std::string& out, const Json& value);

}  // namespace kavri::wire
