/*
 * Pulls JSON out of a byte range with one position, p_, that moves on as tokens are accepted.
 * Containers are walked with a Cursor whose first flag tells whether a separator is due;
 * next_element and next_key stop before a value, which the caller must read or skip before asking
 * again. Strings without escapes are views into the input, others are views of the shared
 * scratch_, so those must be used or copied before another string with escapes is scanned.
 * Failures surface as false or Next::error, and fail_at stores the message with its place.
 */
#include "wire/text_source.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "wire/utf8.hpp"

namespace kavri::wire {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Splits the code point into six-bit groups below a lead byte that marks the length: 0x20AC
// becomes E2 82 AC. Surrogates are not checked here, so the caller has to combine or reject them
// first.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decimal exponent of the leading digit of a validated JSON number literal, saturated.
long magnitude_of(std::string_view lit) {
    std::size_t i = lit.front() == '-' ? 1 : 0;
    long mag = 0;
    const std::size_t int_start = i;
    while (i < lit.size() && is_digit(lit[i])) ++i;
    const bool int_is_zero = i - int_start == 1 && lit[int_start] == '0';
    // The leading digit's power of ten is one less than the digit count: 123 gives 2.
    if (!int_is_zero) mag = static_cast<long>(i - int_start) - 1;
    if (i < lit.size() && lit[i] == '.') {
        ++i;
        long zeros = 0;
        while (i < lit.size() && lit[i] == '0') ++zeros, ++i;
        // After a zero integer part the first nonzero decimal counts: 0.05 has one zero behind the
        // point and gives -2.
        if (int_is_zero) mag = -(zeros + 1);
        while (i < lit.size() && is_digit(lit[i])) ++i;
    }
    long exp = 0;
    if (i < lit.size() && (lit[i] == 'e' || lit[i] == 'E')) {
        ++i;
        bool neg = false;
        if (lit[i] == '+' || lit[i] == '-') neg = lit[i++] == '-';
        // Digits are no longer added once exp reaches 100000000, which keeps a very long exponent
        // from overflowing.
        for (; i < lit.size(); ++i)
            if (exp < 100000000) exp = exp * 10 + (lit[i] - '0');
        if (neg) exp = -exp;
    }
    return mag + exp;
}

}  // namespace

// Turns a validated number literal into a double; false when it is too large for one.
bool literal_to_double(std::string_view lit, double& out) {
    const char* first = lit.data();
    const bool negative = *first == '-';
    auto r = std::from_chars(first, first + lit.size(), out, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars reports too large and too small with the same code and leaves out untouched,
        // so the magnitude decides: 1e400 gives 400 and is refused, 1e-400 gives -400 and becomes
        // a zero with the literal's sign.
        if (magnitude_of(lit) > 0) return false;
        out = negative ? -0.0 : 0.0;
        return true;
    }
    return r.ec == std::errc();
}

// Finds the line and column by rescanning from the start of the text. Both begin at 1 and the
// column counts bytes; a null position or one past the end is taken as the end.
bool TextSource::fail_at(const char* where, std::string message) {
    if (!where || where > end_) where = end_;
    std::size_t line = 1;
    const char* line_start = begin_;
    for (const char* q = begin_; q < where; ++q)
        if (*q == '\n') ++line, line_start = q + 1;
    const auto column = static_cast<std::size_t>(where - line_start) + 1;
    error_ = fmt::format("{} at line {} column {}", message, line, column);
    return false;
}

bool TextSource::word_ahead(std::string_view word) {
    // With too little text left, a wrong letter still outranks the early end: for null, nux fails
    // at the x and nu reports the end of input.
    if (static_cast<std::size_t>(end_ - p_) < word.size()) {
        for (const char* q = p_; q < end_; ++q, word.remove_prefix(1))
            if (*q != word.front()) return fail_at(q, "expected ident");
        return fail_at(end_, "EOF while parsing a value");
    }
    for (std::size_t i = 0; i < word.size(); ++i)
        if (p_[i] != word[i]) return fail_at(p_ + i, "expected ident");
    return true;
}

// The position moves only after the whole word matched, so a failure leaves p_ at its start.
bool TextSource::literal(std::string_view word) {
    if (!word_ahead(word)) return false;
    p_ += word.size();
    return true;
}

// Checks the number grammar while adding up the integer digits, then picks the form. The first
// character is read without an end check, so p_ must not be at the end on entry. n.literal is a
// view into the input.
bool TextSource::read_number(Number& n) {
    const char* start = p_;
    bool negative = false;
    if (*p_ == '-') negative = true, ++p_;
    if (p_ == end_) return fail("EOF while parsing a value");
    std::uint64_t mag = 0;
    bool overflow = false;
    if (*p_ == '0') {
        ++p_;
        // No digit may follow a leading zero: 01 is refused, while 0.5 and 0e1 go on.
        if (p_ != end_ && is_digit(*p_)) return fail("invalid number");
    } else if (is_digit(*p_)) {
        while (p_ != end_ && is_digit(*p_)) {
            const auto d = static_cast<std::uint64_t>(*p_ - '0');
            // Tests before multiplying, since unsigned arithmetic would wrap unnoticed. With mag
            // at 1844674407370955161 a 5 still fits and a 6 does not. Once set, overflow stays set
            // and mag no longer holds the number.
            if (mag > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
            else mag = mag * 10 + d;
            ++p_;
        }
    } else {
        return fail("invalid number");
    }
    bool fraction = false;
    if (p_ != end_ && *p_ == '.') {
        ++p_;
        if (p_ == end_) return fail("EOF while parsing a value");
        if (!is_digit(*p_)) return fail("invalid number");
        while (p_ != end_ && is_digit(*p_)) ++p_;
        fraction = true;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
        ++p_;
        if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
        if (p_ == end_) return fail("EOF while parsing a value");
        if (!is_digit(*p_)) return fail("invalid number");
        while (p_ != end_ && is_digit(*p_)) ++p_;
        fraction = true;
    }
    n.literal = std::string_view(start, static_cast<std::size_t>(p_ - start));
    // A fraction or exponent comes before the overflow flag, so 1e2 is a float although it is
    // whole, and too many integer digits do no harm there.
    if (fraction) {
        n.form = Number::Form::fraction;
        if (!literal_to_double(n.literal, n.f)) return fail_at(start, "number out of range");
    } else if (overflow) {
        n.form = Number::Form::big;
    } else if (!negative || mag == 0) {
        // -0 is the integer 0.
        n.form = Number::Form::non_negative;
        n.u = mag;
    } else if (mag <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        // The negative range reaches one further than the positive, to 2^63. Subtracting as
        // unsigned avoids a signed overflow at that end: the result wraps and the cast yields
        // -2^63.
        n.form = Number::Form::negative;
        n.i = mag == 0 ? 0 : static_cast<std::int64_t>(0 - mag);
    } else {
        n.form = Number::Form::big;
    }
    return true;
}

// Appends the decoded character to scratch_ and leaves p_ behind the escape.
bool TextSource::read_escape() {
    // p_ is just past the backslash.
    if (p_ == end_) return fail("EOF while parsing a string");
    const char c = *p_++;
    switch (c) {
        case '"': scratch_ += '"'; return true;
        case '\\': scratch_ += '\\'; return true;
        case '/': scratch_ += '/'; return true;
        case 'b': scratch_ += '\b'; return true;
        case 'f': scratch_ += '\f'; return true;
        case 'n': scratch_ += '\n'; return true;
        case 'r': scratch_ += '\r'; return true;
        case 't': scratch_ += '\t'; return true;
        case 'u': break;
        default: return fail_at(p_ - 1, "invalid escape");
    }
    // Moves p_ past the four digits only when all are valid; fewer than four bytes left counts as
    // the end of input.
    auto hex4 = [&](std::uint32_t& v) {
        if (end_ - p_ < 4) return fail_at(end_, "EOF while parsing a string");
        v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hex_value(p_[i]);
            if (h < 0) return fail_at(p_ + i, "invalid escape");
            v = v * 16 + static_cast<std::uint32_t>(h);
        }
        p_ += 4;
        return true;
    };
    std::uint32_t cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
            return fail("unexpected end of hex escape");
        p_ += 2;
        std::uint32_t low = 0;
        if (!hex4(low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
        // Each half carries ten bits above its base: D83D and DE00 give 0x10000 + 0xF400 + 0x200,
        // which is 0x1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(scratch_, cp);
    return true;
}

// Here run marks the first byte not yet copied. Without escapes the result is a view of the input;
// the first escape switches to scratch_, which then takes each run and each decoded character.
// With keep false the string is checked just as strictly, but out is not its full text once an
// escape occurs.
bool TextSource::scan_string(std::string_view& out, bool keep) {
    ++p_;  // the opening quote
    const char* run = p_;
    bool escaped = false;
    for (;;) {
        while (p_ != end_ && kPlain[static_cast<unsigned char>(*p_)]) ++p_;
        if (p_ == end_) return fail("EOF while parsing a string");
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"') {
            if (escaped) {
                if (keep) scratch_.append(run, static_cast<std::size_t>(p_ - run));
                out = scratch_;
            } else {
                out = std::string_view(run, static_cast<std::size_t>(p_ - run));
            }
            ++p_;
            return true;
        }
        if (c == '\\') {
            // Clearing waits for the first escape, so a string without one leaves an earlier view
            // of scratch_ intact.
            if (!escaped) scratch_.clear(), escaped = true;
            if (keep) scratch_.append(run, static_cast<std::size_t>(p_ - run));
            ++p_;
            if (!read_escape()) return false;
            if (!keep) scratch_.clear();
            run = p_;
            continue;
        }
        if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
        // What is left must start a valid UTF-8 sequence. It is stepped over as a whole and stays
        // part of the current run.
        const auto len = utf8_sequence_length(reinterpret_cast<const unsigned char*>(p_),
                                               reinterpret_cast<const unsigned char*>(end_));
        if (!len) return fail("invalid unicode code point");
        p_ += len;
    }
}

// Steps over the separator and leaves p_ before the element. The closing bracket is consumed and
// lowers depth_, so the caller must not ask again after Next::end.
Next TextSource::next_element(Cursor& c) {
    skip_ws();
    if (p_ == end_) return fail("EOF while parsing a list"), Next::error;
    if (c.first) {
        c.first = false;
        if (*p_ == ']') return ++p_, --depth_, Next::end;
        return Next::item;
    }
    if (*p_ == ',') {
        ++p_;
        skip_ws();
        // This catches [1,] here; when the text ends after the comma, an item is announced and the
        // read of that item meets the end.
        if (p_ != end_ && *p_ == ']') return fail("trailing comma"), Next::error;
        return Next::item;
    }
    if (*p_ == ']') return ++p_, --depth_, Next::end;
    return fail("expected `,` or `]`"), Next::error;
}

// Serves a reader that has taken all the elements it wants. After two reads, [1,2,3] fails with
// trailing characters and [1,2,] with trailing comma.
bool TextSource::end_array(Cursor& c) {
    skip_ws();
    if (p_ == end_) return fail("EOF while parsing a list");
    if (*p_ == ']') return ++p_, --depth_, true;
    if (*p_ == ',' && !c.first) {
        ++p_;
        skip_ws();
        if (p_ != end_ && *p_ == ']') return fail("trailing comma");
    }
    return fail("trailing characters");
}

// Consumes separator, key and colon, so p_ ends up ahead of the value. The key may be a view of
// scratch_, which a later string with an escape overwrites.
Next TextSource::next_key(Cursor& c, std::string_view& key) {
    skip_ws();
    if (p_ == end_) return fail("EOF while parsing an object"), Next::error;
    if (c.first) {
        c.first = false;
        if (*p_ == '}') return ++p_, --depth_, Next::end;
    } else if (*p_ == ',') {
        ++p_;
        skip_ws();
        if (p_ != end_ && *p_ == '}') return fail("trailing comma"), Next::error;
    } else if (*p_ == '}') {
        return ++p_, --depth_, Next::end;
    } else {
        return fail("expected `,` or `}`"), Next::error;
    }
    if (p_ == end_) return fail("EOF while parsing an object"), Next::error;
    if (*p_ != '"') return fail("key must be a string"), Next::error;
    if (!scan_string(key, true)) return Next::error;
    skip_ws();
    if (p_ == end_) return fail("EOF while parsing an object"), Next::error;
    if (*p_ != ':') return fail("expected `:`"), Next::error;
    ++p_;
    return Next::item;
}

// Uses the same scanning routines as a real read, so bad syntax inside a skipped value still
// fails.
bool TextSource::skip_value() {
    // Iterative, so nesting costs no stack; depth is bounded by open() all the same.
    std::array<bool, kMaxDepth + 1> in_object{};
    // Here top counts the open containers, and in_object[top - 1] tells the kind of the innermost.
    // One Cursor serves all levels because its first flag is set anew before each use.
    int top = 0;
    std::string_view ignored;
    Cursor c;
    for (;;) {
        Type t;
        if (!peek(t)) return false;
        bool opened = false;
        switch (t) {
            case Type::null:
                if (!read_null()) return false;
                break;
            case Type::boolean: {
                bool b;
                if (!read_bool(b)) return false;
                break;
            }
            case Type::number: {
                Number n;
                if (!read_number(n)) return false;
                break;
            }
            case Type::string:
                if (!scan_string(ignored, false)) return false;
                break;
            case Type::array:
            case Type::object: {
                const bool object = t == Type::object;
                if (!open()) return false;
                c.first = true;
                const Next next = object ? next_key(c, ignored) : next_element(c);
                if (next == Next::error) return false;
                // An empty container has already closed and counts as a finished value; otherwise
                // p_ stands before the first value inside. For [1,{}] the array is pushed, 1 and
                // {} finish in turn, and the bracket brings top back to 0.
                if (next == Next::item) {
                    in_object[static_cast<std::size_t>(top++)] = object;
                    opened = true;
                }
                break;
            }
        }
        if (opened) continue;
        // After a value: close every container that ends here.
        for (;;) {
            if (top == 0) return true;
            c.first = false;
            const bool object = in_object[static_cast<std::size_t>(top - 1)];
            const Next next = object ? next_key(c, ignored) : next_element(c);
            if (next == Next::error) return false;
            if (next == Next::item) break;
            --top;
        }
    }
}

// Recurses once per nesting level and builds each child directly in its parent's slot. On failure
// out may hold a partly built value.
bool TextSource::read_json(Json& out) {
    Type t;
    if (!peek(t)) return false;
    switch (t) {
        case Type::null:
            out = nullptr;
            return read_null();
        case Type::boolean: {
            bool b;
            if (!read_bool(b)) return false;
            out = b;
            return true;
        }
        case Type::number: {
            Number n;
            if (!read_number(n)) return false;
            switch (n.form) {
                case Number::Form::non_negative: out = n.u; break;
                case Number::Form::negative: out = n.i; break;
                case Number::Form::fraction: out = n.f; break;
                case Number::Form::big: {
                    // Accepted as far as a float could hold it, so every reader takes the same texts.
                    double d;
                    // The double serves only as a range test: an integer of 400 digits is refused,
                    // one of 30 digits is kept as text.
                    if (!literal_to_double(n.literal, d)) return fail_value("number out of range");
                    out = big_integer(n.literal);
                }
            }
            return true;
        }
        case Type::string: {
            std::string_view s;
            if (!scan_string(s, true)) return false;
            out = std::string(s);
            return true;
        }
        case Type::array: {
            out = Json::array();
            auto& items = out.get_ref<Json::array_t&>();
            Cursor c;
            if (!begin_array(c)) return false;
            for (;;) {
                const Next next = next_element(c);
                if (next == Next::error) return false;
                if (next == Next::end) return true;
                // The reference to the new element stays valid during the recursion, as the nested
                // read grows only containers inside it.
                items.emplace_back();
                if (!read_json(items.back())) return false;
            }
        }
        case Type::object: {
            out = Json::object();
            auto& members = out.get_ref<Json::object_t&>();
            Cursor c;
            if (!begin_object(c)) return false;
            std::string_view key;
            for (;;) {
                const Next next = next_key(c, key);
                if (next == Next::error) return false;
                if (next == Next::end) return true;
                // A repeated key keeps its last value.
                Json& slot = members[std::string(key)];
                // The key was copied into the map above, because reading the value may overwrite
                // the scratch_ it can point to.
                slot = nullptr;
                if (!read_json(slot)) return false;
            }
        }
    }
    return false;
}

// Reads a scalar so that the message can quote it, for example integer `5`; a malformed one
// reports its own syntax error instead. Arrays and objects are named by type, without reading
// their contents.
bool TextSource::invalid_type(std::string_view expected) {
    Type t;
    if (!peek(t)) return false;
    std::string what;
    switch (t) {
        case Type::null: what = "null"; break;
        case Type::boolean: {
            bool b;
            if (!read_bool(b)) return false;
            what = describe_bool(b);
            break;
        }
        case Type::number: {
            Number n;
            if (!read_number(n)) return false;
            what = describe_number(n);
            break;
        }
        case Type::string: {
            std::string_view s;
            if (!scan_string(s, true)) return false;
            what = describe_string(s);
            break;
        }
        case Type::array: what = "sequence"; break;
        case Type::object: what = "map"; break;
    }
    return fail_value(wire::invalid_type(what, expected));
}

// Copies the digits into the value, which then no longer depends on the input text.
Json big_integer(std::string_view literal) {
    return Json::binary(Json::binary_t::container_type(literal.begin(), literal.end()), kBigIntegerSubtype);
}

// Binary values with no subtype or another one are not big integers and give none. The view points
// into value, so it lasts only while value is alive and unchanged.
std::optional<std::string_view> big_integer_text(const Json& value) {
    if (!value.is_binary()) return std::nullopt;
    const auto& bytes = value.get_binary();
    if (!bytes.has_subtype() || bytes.subtype() != kBigIntegerSubtype) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// One complete value is not enough: finish() has to accept as well. Strings and big integers are
// copied while reading, so the result may outlive text.
std::expected<Json, std::string> parse_value(std::string_view text) {
    TextSource src(text);
    Json out;
    if (!src.read_json(out) || !src.finish()) return std::unexpected(src.take_error());
    return out;
}

}  // namespace kavri::wire
