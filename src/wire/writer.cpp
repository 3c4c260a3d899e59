/*
 * Turns strings, doubles and whole JSON values into compact text, appending to the caller's buffer
 * so that nested values share one string. The value writer recurses through containers and hands
 * strings and floats to the two lower-level functions. Floats are split into bare digits and a
 * decimal exponent first, and a separate step then picks fixed or exponent notation.
 */
#include "wire/writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "wire/json.hpp"
#include "wire/utf8.hpp"

namespace kavri::wire {
namespace {

void append_escape(std::string& out, unsigned char c) {
    switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\b': out += "\\b"; return;
        case '\t': out += "\\t"; return;
        case '\n': out += "\\n"; return;
        case '\f': out += "\\f"; return;
        case '\r': out += "\\r"; return;
        default: {
            static constexpr char hex[] = "0123456789abcdef";
            const char esc[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(esc, sizeof esc);
        }
    }
}

// Lays out the shortest digits `digits` whose first digit has decimal exponent `exp10`.
void layout(std::string& out, bool negative, std::string_view digits, int exp10) {
    if (negative) out += '-';
    // The digits carry no point of their own: "15" with exp10 3 has point 4 and means 1500, with
    // exp10 0 it has point 1 and means 1.5.
    const int point = exp10 + 1;  // digits before the decimal point
    const int n = static_cast<int>(digits.size());
    // The smallest exponent allowed here is -5: point is then -4, so four zeros follow "0." and
    // digit "1" gives 0.00001.
    if (point > -5 && point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point > 0 && point <= 16) {
        // All digits lie before the point, so zeros fill the gap: "15" with point 4 gives 1500.0.
        // With more digits than that the point falls inside them: "12345" with point 2 gives
        // 12.345.
        if (n <= point) {
            out += digits;
            out.append(static_cast<std::size_t>(point - n), '0');
            out += ".0";
        } else {
            out += digits.substr(0, static_cast<std::size_t>(point));
            out += '.';
            out += digits.substr(static_cast<std::size_t>(point));
        }
    } else {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out += digits.substr(1);
        }
        // to_chars writes a minus but no plus and no leading zeros, giving 1.5e-7 and 1e16. The
        // longest exponent of a double, such as -324, fits the buffer easily.
        out += 'e';
        char buf[8];
        auto r = std::to_chars(buf, buf + sizeof buf, exp10);
        out.append(buf, r.ptr);
    }
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
    out += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    // Start of the bytes accepted but not yet copied. Plain bytes and valid sequences only move p;
    // the run is flushed before each replacement or escape and once at the end, so ordinary text
    // is copied in one piece.
    const auto* run = p;
    while (p < end) {
        const unsigned char c = *p;
        if (kPlain[c]) {
            ++p;
            continue;
        }
        if (c >= 0x80) {
            const std::size_t len = utf8_sequence_length(p, end);
            if (len) {
                p += len;
                continue;
            }
            // Only one byte is skipped, and scanning resumes at the next. A three-byte sequence
            // cut off after two bytes therefore yields two replacement characters, one for each
            // byte.
            out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
            out += "\xEF\xBF\xBD";
            ++p;
            run = p;
            continue;
        }
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        append_escape(out, c);
        ++p;
        run = p;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    out += '"';
}

void append_f64(std::string& out, double value) {
    // JSON has no spelling for NaN or the infinities. The parsing below also relies on a finite
    // value, since it expects an 'e' in the text.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buf[40];
    // Without a precision, to_chars gives the shortest digits that read back to the same double,
    // at most 17, so both buffers have room. For 100.0 it writes "1e+02", which becomes digits "1"
    // and exponent 2, then 100.0.
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));  // "-d.ddde+XX"
    const bool negative = sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    const auto e = sci.find('e');
    char digits[24];
    std::size_t n = 0;
    for (char c : sci.substr(0, e))
        if (c != '.') digits[n++] = c;
    int exp10 = 0;
    std::string_view ex = sci.substr(e + 1);
    // from_chars does not accept a leading plus, which to_chars writes before exponents of zero
    // and above.
    if (!ex.empty() && ex.front() == '+') ex.remove_prefix(1);
    std::from_chars(ex.data(), ex.data() + ex.size(), exp10);
    layout(out, negative, std::string_view(digits, n), exp10);
}

std::string format_f64(double value) {
    // Non-finite values are named here because append_f64() would turn them into null.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::string s;
    append_f64(s, value);
    return s;
}

// Recurses once per nesting level and has no limit of its own, so the depth of the value sets the
// stack use.
void append_value(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded: out += "null"; return;
        case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
        case Json::value_t::number_integer: {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, value.get<std::int64_t>());
            out.append(buf, r.ptr);
            return;
        }
        case Json::value_t::number_unsigned: {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, value.get<std::uint64_t>());
            out.append(buf, r.ptr);
            return;
        }
        case Json::value_t::number_float: append_f64(out, value.get<double>()); return;
        case Json::value_t::string: append_string(out, value.get_ref<const std::string&>()); return;
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ',';
                first = false;
                append_value(out, item);
            }
            out += ']';
            return;
        }
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : value.items()) {
                if (!first) out += ',';
                first = false;
                append_string(out, key);
                out += ':';
                append_value(out, item);
            }
            out += '}';
            return;
        }
        case Json::value_t::binary: {
            // An integer kept as digits is written as a bare number, without quotes. Other binary
            // data becomes an array of byte values, so the bytes 1 and 255 give [1,255].
            if (auto digits = big_integer_text(value)) {
                out += *digits;
                return;
            }
            out += '[';
            bool first = true;
            for (auto byte : value.get_binary()) {
                if (!first) out += ',';
                first = false;
                out += std::to_string(byte);
            }
            out += ']';
            return;
        }
    }
}

}  // namespace kavri::wire
