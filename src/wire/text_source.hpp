#pragma once
// Pull reader over JSON text: the record readers walk the bytes once, building no JSON value.
// Every operation returns false (or Next::error) after recording the first fault, whose message
// ends with " at line {} column {}" (1-based; the column counts bytes).
#include <array>
#include <string>
#include <string_view>

#include "wire/json.hpp"
#include "wire/messages.hpp"
#include "wire/source.hpp"

namespace kavri::wire {

// A validated number literal as a double; false when it is too large for one (tiny ones give 0).
bool literal_to_double(std::string_view literal, double& out);

class TextSource {
public:
    static constexpr bool from_text = true;
    struct Cursor {
        bool first = true;
    };

    explicit TextSource(std::string_view text)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    // Type of the next value, after whitespace. Fails at the end ("EOF while parsing a value")
    // and on a byte that starts no value ("expected value").
    bool peek(Type& type) {
        skip_ws();
        if (p_ == end_) return fail("EOF while parsing a value");
        value_start_ = p_;
        switch (*p_) {
            // A bare word is named only once it is whole: "nope" is a syntax fault, not a null.
            case 'n': type = Type::null; return word_ahead("null");
            case 't': type = Type::boolean; return word_ahead("true");
            case 'f': type = Type::boolean; return word_ahead("false");
            case '"': type = Type::string; return true;
            case '[': type = Type::array; return true;
            case '{': type = Type::object; return true;
            case '-':
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9': type = Type::number; return true;
            default: return fail("expected value");
        }
    }

    // These read the value that peek() just classified.
    bool read_null() { return literal("null"); }
    bool read_bool(bool& value) {
        value = *p_ == 't';
        return literal(value ? "true" : "false");
    }
    bool read_number(Number& number);
    bool read_string(std::string& out) {
        std::string_view view;
        if (!scan_string(view, true)) return false;
        out.assign(view);
        return true;
    }
    // A string value as a view that stays valid until the next string is read.
    bool read_string_view(std::string_view& out) { return scan_string(out, true); }
    bool read_json(Json& out);
    bool skip_value();

    bool begin_array(Cursor& c) {
        c.first = true;
        return open();
    }
    Next next_element(Cursor& c);
    // The reader wants no further element: only `]` may follow.
    bool end_array(Cursor& c);

    bool begin_object(Cursor& c) {
        c.first = true;
        return open();
    }
    // The next member's key (decoded; valid until the next string is read); the value follows.
    Next next_key(Cursor& c, std::string_view& key);

    // Only whitespace may follow the value.
    bool finish() {
        skip_ws();
        if (p_ != end_) return fail("trailing characters");
        return true;
    }

    // Faults at the value that peek() classified.
    bool invalid_type(std::string_view expected);
    bool fail_value(std::string message) { return fail_at(value_start_, std::move(message)); }
    bool fail(std::string message) { return fail_at(p_, std::move(message)); }

    std::string take_error() { return std::move(error_); }

private:
    void skip_ws() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }
    bool open() {
        if (++depth_ > kMaxDepth) return fail("recursion limit exceeded");
        ++p_;
        return true;
    }
    bool literal(std::string_view word);
    // Checks that `word` stands at the cursor without moving it; fails as literal() would.
    bool word_ahead(std::string_view word);
    bool scan_string(std::string_view& out, bool keep);
    bool read_escape();
    bool fail_at(const char* where, std::string message);

    const char* begin_;
    const char* p_;
    const char* end_;
    const char* value_start_ = nullptr;
    int depth_ = 0;
    std::string scratch_;
    std::string error_;
};

}  // namespace kavri::wire
