#pragma once
// The reader's message forms and the descriptions of what stands at a faulty place.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kavri::wire {

// A JSON number as met in the input, classified before any field looks at it.
struct Number {
    enum class Form : std::uint8_t {
        non_negative,  // integer literal 0..2^64-1 in `u`
        negative,      // integer literal -2^63..-1 (and -0) in `i`
        big,           // integer literal outside the 64-bit ranges; only `literal` is kept
        fraction,      // with a fraction or an exponent, value in `f`
    };
    Form form = Form::non_negative;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
    std::string_view literal;  // the number's text (text reads only)
};

std::string describe_number(const Number& n);       // "integer `-1`", "floating point `3.0`"
std::string describe_string(std::string_view s);    // "string \"x\"" with backslash escapes
std::string describe_bool(bool b);                  // "boolean `true`"

std::string invalid_type(std::string_view unexpected, std::string_view expected);
std::string invalid_value(std::string_view unexpected, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view value, std::span<const std::string_view> names);

// "struct Highlight" and "struct Highlight with 2 elements".
std::string record_name_text(std::string_view name);
std::string record_length_text(std::string_view name, std::size_t fields);

}  // namespace kavri::wire
