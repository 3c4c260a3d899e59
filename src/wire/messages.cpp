/*
 * Builds the texts of read errors in two steps: the describe functions turn a value met in the
 * input into a short phrase, and the invalid functions set such a phrase beside what was expected.
 * The functions share no state and return strings of their own, so the views passed in need to
 * live only for the call.
 */
#include "wire/messages.hpp"

#include <fmt/format.h>

#include "wire/writer.hpp"

namespace kavri::wire {

// The form decides which member is read, so it has to match the one the reader filled; a big
// integer is quoted from its literal, whose text must still be alive.
std::string describe_number(const Number& n) {
    switch (n.form) {
        case Number::Form::non_negative: return fmt::format("integer `{}`", n.u);
        case Number::Form::negative: return fmt::format("integer `{}`", n.i);
        case Number::Form::big: return fmt::format("integer `{}`", n.literal);
        case Number::Form::fraction: return fmt::format("floating point `{}`", format_f64(n.f));
    }
    return {};
}

// Bytes from 0x80 up pass through unchanged, so UTF-8 text stays readable; as signed chars they
// would compare below 0x20 and be escaped.
std::string describe_string(std::string_view s) {
    std::string out = "string \"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
                else out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

std::string describe_bool(bool b) { return b ? "boolean `true`" : "boolean `false`"; }

std::string invalid_type(std::string_view unexpected, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", unexpected, expected);
}

std::string invalid_value(std::string_view unexpected, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", unexpected, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

std::string unknown_variant(std::string_view value, std::span<const std::string_view> names) {
    std::string expected;
    if (names.size() == 1) {
        expected = fmt::format("`{}`", names[0]);
    } else if (names.size() == 2) {
        expected = fmt::format("`{}` or `{}`", names[0], names[1]);
    } else {
        expected = "one of ";
        // The index test puts commas only between names: a, b and c give one of `a`, `b`, `c`.
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i) expected += ", ";
            expected += fmt::format("`{}`", names[i]);
        }
    }
    return fmt::format("unknown variant `{}`, expected {}", value, expected);
}

std::string record_name_text(std::string_view name) { return fmt::format("struct {}", name); }

std::string record_length_text(std::string_view name, std::size_t fields) {
    return fmt::format("struct {} with {} element{}", name, fields, fields == 1 ? "" : "s");
}

}  // namespace kavri::wire
