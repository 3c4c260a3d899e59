/*
 * Converts C++ values to and from JSON through one Codec specialisation per kind of type, picked
 * at compile time. A read pulls from a source, either JSON text or a parsed value, through the
 * same small set of calls: peek at the type, then take a scalar or walk a cursor over elements or
 * keys. Containers and records recurse into the codecs of their members. A failed step returns
 * false up through the callers while the source keeps the error text, which read_text and
 * read_value take out at the end. Writers append to one shared string.
 */
#pragma once
// The record codec: strict JSON readers and compact writers for every record that crosses a
// boundary.
//
// Declaring a record: list its fields once, in declaration order, with their rule. That table
// gives the object and array readers (from text and from a JSON value) and both writers; adding
// a field is one line. A record that is read also names itself for error texts.
//
//     struct Highlight {
//         std::string label;
//         Box box;
//         static constexpr std::string_view wire_name = "Highlight";  // "struct Highlight"
//         static constexpr auto fields() {
//             using namespace wire::rules;
//             return std::tuple{required("label", &Highlight::label),
//                               required("box", &Highlight::box)};
//         }
//     };
//
// Rules: required(...), defaulted(...) (T{} when absent), optional(...) / defaults_none(...) /
// omitted_when_none(...) on std::optional members (see fields.hpp). Field types: bool,
// std::string, std::uint32_t, std::int32_t, std::uint64_t, std::int64_t, double, Json (any
// value, held unchanged), std::vector<T>, std::array<T, N>, fixed arrays such as Box, records,
// and enumerations. An enumeration is an `enum class` with values 0..n-1 plus, in its namespace,
//     constexpr std::array<std::string_view, 3> wire_strings(Kind) { return {"screen", ...}; }
//
// Reading and writing:
//     std::expected<Highlight, std::string> h = wire::read_text<Highlight>(body);  // "... at line 1 column 9"
//     std::expected<Highlight, std::string> h = wire::read_value<Highlight>(json);  // no position
//     std::string text = wire::to_text(h);     // compact, keys in declaration order
//     wire::append_text(out, h);               // the same, appended
//     wire::Json value = wire::to_value(h);    // a JSON value (its keys then come out sorted)
//     std::expected<wire::Json, std::string> v = wire::parse_value(line);  // depth-bounded parse
// Command arguments: see wire/args.hpp.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "wire/fields.hpp"
#include "wire/json.hpp"
#include "wire/messages.hpp"
#include "wire/source.hpp"
#include "wire/text_source.hpp"
#include "wire/value_source.hpp"
#include "wire/writer.hpp"

namespace kavri::wire {

// Codec<T>: template <class Src> static bool read(Src&, T&); static void write(std::string&,
// const T&); static Json to_value(const T&). Specialise it for a record of a special shape.
template <class T>
struct Codec;

// Tested by shape: a static fields() is enough. Record, FixedArray and WireEnum each select a
// partial specialisation of Codec, and none is more specialised than another, so a type that met
// two of them would be ambiguous and not compile.
template <class T>
concept Record = requires { T::fields(); };

// elements() gives a tuple of member pointers in array order, and expecting is the phrase that
// error texts use for the whole array.
template <class T>
concept FixedArray = requires {
    T::elements();
    T::expecting;
};

// wire_strings is found by argument-dependent lookup, which is why it has to sit in the
// enumeration's own namespace. Its argument only selects the overload.
template <class T>
concept WireEnum = std::is_enum_v<T> && requires { wire_strings(T{}); };

// The JSON string of an enumeration value.
template <WireEnum E>
constexpr std::string_view name_of(E value) {
    // The numeric value is the index and is not range-checked, so the strings must stand in
    // enumerator order and the value must be one of the listed enumerators.
    return wire_strings(E{})[static_cast<std::size_t>(value)];
}

// ---- scalars ------------------------------------------------------------------------------

template <>
struct Codec<bool> {
    template <class Src>
    static bool read(Src& s, bool& out) {
        Type t;
        if (!s.peek(t)) return false;
        // The type is tested before the value is taken, so a mismatch is reported as a wrong type
        // with the expected kind named. The other scalar codecs follow the same steps.
        if (t != Type::boolean) return s.invalid_type("a boolean");
        return s.read_bool(out);
    }
    static void write(std::string& out, bool v) { out += v ? "true" : "false"; }
    static Json to_value(bool v) { return v; }
};

template <>
struct Codec<std::string> {
    template <class Src>
    static bool read(Src& s, std::string& out) {
        Type t;
        if (!s.peek(t)) return false;
        if (t != Type::string) return s.invalid_type("a string");
        return s.read_string(out);
    }
    static void write(std::string& out, const std::string& v) { append_string(out, v); }
    static Json to_value(const std::string& v) { return v; }
};

template <>
struct Codec<double> {
    template <class Src>
    static bool read(Src& s, double& out) {
        Type t;
        if (!s.peek(t)) return false;
        if (t != Type::number) return s.invalid_type("f64");
        Number n;
        if (!s.read_number(n)) return false;
        switch (n.form) {
            // Integers are accepted for a double. Beyond 2^53 the cast may round to the nearest
            // representable value.
            case Number::Form::non_negative: out = static_cast<double>(n.u); return true;
            case Number::Form::negative: out = static_cast<double>(n.i); return true;
            case Number::Form::fraction: out = n.f; return true;
            // A number in this form is carried as its literal text, so it is converted here, and
            // the conversion can fail when the double cannot hold it.
            case Number::Form::big:
                if (!literal_to_double(n.literal, out)) return s.fail_value("number out of range");
                return true;
        }
        return false;
    }
    static void write(std::string& out, double v) { append_f64(out, v); }
    // JSON has no NaN or infinity, so these become null. Such a value does not read back as a
    // double, because null is not a number.
    static Json to_value(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }
};

// One codec serves the signed and unsigned integers of 4 and 8 bytes. Narrower integers have no
// codec here, so a field of such a type does not compile.
template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && (sizeof(I) == 4 || sizeof(I) == 8))
struct Codec<I> {
    // The type name as it appears in error texts, for example "u32" for an unsigned 4-byte
    // integer.
    static constexpr std::string_view name = std::is_signed_v<I> ? (sizeof(I) == 4 ? "i32" : "i64")
                                                                  : (sizeof(I) == 4 ? "u32" : "u64");
    template <class Src>
    static bool read(Src& s, I& out) {
        Type t;
        if (!s.peek(t)) return false;
        if (t != Type::number) return s.invalid_type(name);
        Number n;
        if (!s.read_number(n)) return false;
        switch (n.form) {
            // A fraction is reported as a wrong type, while an integer that does not fit is
            // reported below as a wrong value. No rounding or truncation is tried.
            case Number::Form::fraction:
                return s.fail_value(invalid_type(describe_number(n), name));
            case Number::Form::big: break;
            case Number::Form::non_negative:
                // Compared as 64-bit unsigned, so the limit of a narrower type widens without
                // loss. For i32, 2147483647 is stored and 2147483648 goes on to the error below;
                // casting first would wrap it unnoticed.
                if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
                    out = static_cast<I>(n.u);
                    return true;
                }
                break;
            case Number::Form::negative:
                // For unsigned types this branch is compiled out, so a number in negative form
                // falls to the invalid value error. For i32, -2147483648 is stored and -2147483649
                // is refused.
                if constexpr (std::is_signed_v<I>) {
                    if (n.i >= static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
                        out = static_cast<I>(n.i);
                        return true;
                    }
                }
                break;
        }
        return s.fail_value(invalid_value(describe_number(n), name));
    }
    static void write(std::string& out, I v) {
        // The longest outputs, such as -9223372036854775808 and 18446744073709551615, take 20
        // characters, so to_chars cannot run out of room and its error code needs no check.
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        out.append(buf, r.ptr);
    }
    static Json to_value(I v) { return v; }
};

template <>
struct Codec<Json> {
    template <class Src>
    static bool read(Src& s, Json& out) {
        // No type test comes first: whatever JSON stands here is taken, null included.
        return s.read_json(out);
    }
    static void write(std::string& out, const Json& v) { append_value(out, v); }
    static Json to_value(const Json& v) { return v; }
};

// ---- containers ---------------------------------------------------------------------------

template <class T>
struct Codec<std::optional<T>> {
    template <class Src>
    static bool read(Src& s, std::optional<T>& out) {
        Type t;
        if (!s.peek(t)) return false;
        // Null has to be consumed as well as recognised, otherwise the source would still stand on
        // it when the caller asks for the next item.
        if (t == Type::null) {
            out.reset();
            return s.read_null();
        }
        // The inner value is created first and then read in place. If that read fails, the
        // optional stays engaged with a partial value, so callers must go by the returned bool.
        out.emplace();
        return Codec<T>::read(s, *out);
    }
    static void write(std::string& out, const std::optional<T>& v) {
        if (v) Codec<T>::write(out, *v);
        else out += "null";
    }
    static Json to_value(const std::optional<T>& v) {
        return v ? Codec<T>::to_value(*v) : Json(nullptr);
    }
};

template <class T>
struct Codec<std::vector<T>> {
    template <class Src>
    static bool read(Src& s, std::vector<T>& out) {
        Type t;
        if (!s.peek(t)) return false;
        if (t != Type::array) return s.invalid_type("a sequence");
        typename Src::Cursor c;
        if (!s.begin_array(c)) return false;
        // Elements are appended below, so anything already in the target has to go first.
        out.clear();
        for (;;) {
            const Next next = s.next_element(c);
            if (next == Next::error) return false;
            if (next == Next::end) return true;
            // Each element is default-constructed in the vector and filled there, so T must be
            // default-constructible. On failure the vector keeps the elements read so far.
            out.emplace_back();
            if (!Codec<T>::read(s, out.back())) return false;
        }
    }
    static void write(std::string& out, const std::vector<T>& v) {
        out += '[';
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ',';
            Codec<T>::write(out, v[i]);
        }
        out += ']';
    }
    static Json to_value(const std::vector<T>& v) {
        Json a = Json::array();
        for (const auto& item : v) a.push_back(Codec<T>::to_value(item));
        return a;
    }
};

namespace detail {

// Reads exactly N elements (given as references) from an array: fewer is "invalid length".
template <class Src, class... Ts>
bool read_fixed(Src& s, std::string_view expecting, Ts&... elements) {
    Type t;
    if (!s.peek(t)) return false;
    if (t != Type::array) return s.invalid_type(expecting);
    typename Src::Cursor c;
    if (!s.begin_array(c)) return false;
    std::size_t index = 0;
    // The fold below cannot be left early. Once this is false the remaining calls return at once,
    // so the first error stands and the source is not read further.
    bool ok = true;
    auto one = [&](auto& element) {
        if (!ok) return;
        // index counts the elements already read. With four expected and [1,2] given, the third
        // call meets the end with index 2, and the error reports length 2.
        const Next next = s.next_element(c);
        if (next == Next::error) ok = false;
        else if (next == Next::end) ok = s.fail(invalid_length(index, expecting));
        else ok = Codec<std::remove_cvref_t<decltype(element)>>::read(s, element);
        ++index;
    };
    (one(elements), ...);
    // Reached with the cursor just behind the last expected element; end_array decides whether the
    // array may stop there.
    return ok && s.end_array(c);
}

// The comma fold runs left to right, so elements are written in argument order, with a separator
// before all but the first.
template <class... Ts>
void write_fixed(std::string& out, const Ts&... elements) {
    out += '[';
    bool first = true;
    ((out += first ? "" : ",", first = false, Codec<Ts>::write(out, elements)), ...);
    out += ']';
}

}  // namespace detail

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
    template <class Src>
    static bool read(Src& s, std::array<T, N>& out) {
        // Built once per instantiation and kept, because read_fixed takes only a view of it.
        static const std::string expecting = "an array of length " + std::to_string(N);
        return std::apply([&](auto&... e) { return detail::read_fixed(s, expecting, e...); }, out);
    }
    static void write(std::string& out, const std::array<T, N>& v) {
        std::apply([&](const auto&... e) { detail::write_fixed(out, e...); }, v);
    }
    static Json to_value(const std::array<T, N>& v) {
        Json a = Json::array();
        for (const auto& item : v) a.push_back(Codec<T>::to_value(item));
        return a;
    }
};

// A struct read and written as a JSON array of its members (a box, a pair of sizes).
template <FixedArray T>
struct Codec<T> {
    template <class Src>
    static bool read(Src& s, T& out) {
        // Each member pointer is applied to out, so read_fixed receives references and fills the
        // struct's members directly, in the order elements() lists them.
        return std::apply([&](auto... m) { return detail::read_fixed(s, T::expecting, (out.*m)...); },
                          T::elements());
    }
    static void write(std::string& out, const T& v) {
        std::apply([&](auto... m) { detail::write_fixed(out, (v.*m)...); }, T::elements());
    }
    static Json to_value(const T& v) {
        Json a = Json::array();
        // v is const, so decltype(v.*m) is a const reference. Stripping it gives the plain member
        // type that Codec is specialised for.
        std::apply([&](auto... m) { (a.push_back(Codec<std::remove_cvref_t<decltype(v.*m)>>::to_value(v.*m)), ...); },
                   T::elements());
        return a;
    }
};

// ---- enumerations -------------------------------------------------------------------------

template <WireEnum E>
struct Codec<E> {
    static constexpr auto names = wire_strings(E{});

    // An exact, case-sensitive search. The position found is the enumerator's value, and out is
    // left untouched when nothing matches.
    static bool find(std::string_view s, E& out) {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == s) {
                out = static_cast<E>(i);
                return true;
            }
        return false;
    }

    template <class Src>
    static bool read(Src& s, E& out) {
        Type t;
        if (!s.peek(t)) return false;
        if (t == Type::string) {
            std::string_view str;
            if (!s.read_string_view(str)) return false;
            if (find(str, out)) return true;
            return s.fail_value(unknown_variant(str, names));
        }
        if (t != Type::object) {
            // Text and parsed values word this error differently, and the source type settles
            // which wording is compiled in.
            if constexpr (Src::from_text) return s.fail_value("expected value");
            else return s.invalid_type("string or map");
        }
        // {"name": null} names the variant too.
        if constexpr (!Src::from_text) {
            // A parsed object knows its size, so a wrong count is refused before its key is looked
            // at. Text cannot tell in advance and finds out through next_key: {} fails at the
            // first call, a second key at the last one.
            if (s.current().size() != 1) return s.fail(invalid_value("map", "map with a single key"));
        }
        typename Src::Cursor c;
        if (!s.begin_object(c)) return false;
        std::string_view key;
        Next next = s.next_key(c, key);
        if (next == Next::error) return false;
        if (next == Next::end) return s.fail(invalid_value("map", "map with a single key"));
        if (!find(key, out)) return s.fail(unknown_variant(key, names));
        Type vt;
        if (!s.peek(vt)) return false;
        // The variant carries no data, so {"name": 1} is refused even when the name is known.
        if (vt != Type::null) return s.invalid_type("unit");
        if (!s.read_null()) return false;
        // This second call is needed even for a correct object: it must report the end, which also
        // moves the source past the object.
        next = s.next_key(c, key);
        if (next == Next::error) return false;
        if (next == Next::item) return s.fail(invalid_value("map", "map with a single key"));
        return true;
    }
    static void write(std::string& out, E v) { append_string(out, name_of(v)); }
    static Json to_value(E v) { return std::string(name_of(v)); }
};

// ---- records ------------------------------------------------------------------------------

template <Record R>
struct Codec<R> {
    static constexpr auto table = R::fields();
    static constexpr std::size_t count = std::tuple_size_v<decltype(table)>;
    // read_object marks the fields it has seen in one 64-bit mask, one bit per field.
    static_assert(count <= 64, "a record of more than 64 fields");
    // Compares each pair of keys at compile time. index_of stops at the first match, so a second
    // field with the same key could not be reached from an object.
    static_assert([] {
        bool distinct = true;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            const std::string_view keys[] = {std::get<I>(table).key...};
            for (std::size_t a = 0; a < count; ++a)
                for (std::size_t b = a + 1; b < count; ++b) distinct = distinct && keys[a] != keys[b];
        }(std::make_index_sequence<count>());
        return distinct;
    }(), "two fields of one record share a key");

    // Members of a class template are instantiated only when used, so a record that is only
    // written, such as CapturePermission, compiles without a wire_name.
    static std::string name_text() { return record_name_text(R::wire_name); }
    static std::string length_text() { return record_length_text(R::wire_name, count); }

    template <class Src>
    static bool read(Src& s, R& out) {
        Type t;
        if (!s.peek(t)) return false;
        // A record is accepted in two shapes: an object matched by key, or an array matched by
        // position in the table. Writing produces the object shape.
        if (t == Type::object) return read_object(s, out);
        if (t == Type::array) return read_array(s, out);
        return s.invalid_type(name_text());
    }

    static void write(std::string& out, const R& r) {
        out += '{';
        // Shared by all members, because the leading ones may be omitted and the comma depends on
        // what was really written.
        bool first = true;
        std::apply([&](const auto&... f) { (write_member(out, r, f, first), ...); }, table);
        out += '}';
    }

    static Json to_value(const R& r) {
        Json j = Json::object();
        std::apply([&](const auto&... f) { (value_member(j, r, f), ...); }, table);
        return j;
    }

private:
    // Returns the field's position in the table, or -1 for an unknown key. After a match, index <
    // 0 is false and the remaining comparisons are skipped.
    static int index_of(std::string_view key) {
        int index = -1;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((index < 0 && std::get<I>(table).key == key ? (index = static_cast<int>(I)) : 0), ...);
        }(std::make_index_sequence<count>());
        return index;
    }

    template <class Src, class F>
    static bool read_field(Src& s, R& out, const F& f) {
        auto& member = out.*(f.member);
        // For the rules that allow none, F::type is the std::optional itself, so null clears it
        // and other input goes to the codec of the contained type.
        if constexpr (takes_none<F>) {
            Type t;
            if (!s.peek(t)) return false;
            if (t == Type::null) {
                member.reset();
                return s.read_null();
            }
            member.emplace();
            return Codec<typename F::type::value_type>::read(s, *member);
        } else {
            // A std::optional member listed as required also comes here: its own codec accepts
            // null, but the key still has to be present.
            return Codec<typename F::type>::read(s, member);
        }
    }

    // Turns a run-time index into a compile-time field: the fold compares it with each position
    // and reads only the one that matches, since each field has its own type.
    template <class Src>
    static bool read_field_at(Src& s, R& out, int index) {
        bool ok = true;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((static_cast<int>(I) == index ? (ok = read_field(s, out, std::get<I>(table))) : false), ...);
        }(std::make_index_sequence<count>());
        return ok;
    }

    template <class Src>
    static bool read_object(Src& s, R& out) {
        typename Src::Cursor c;
        if (!s.begin_object(c)) return false;
        // Bit i stands for field i of the table, so the field at index 3 sets the value 8.
        std::uint64_t seen = 0;
        std::string_view key;
        for (;;) {
            const Next next = s.next_key(c, key);
            if (next == Next::error) return false;
            if (next == Next::end) break;
            const int index = index_of(key);
            // Unknown keys are tolerated, but their value must still be skipped so that the source
            // reaches the next key.
            if (index < 0) {
                if (!s.skip_value()) return false;
                continue;
            }
            const std::uint64_t bit = std::uint64_t{1} << index;
            // Tested before the value is read, so a repeated known key fails instead of
            // overwriting the first. Unknown keys get no such check.
            if (seen & bit) return s.fail(duplicate_field(key));
            seen |= bit;
            if (!read_field_at(s, out, index)) return false;
        }
        // Absent fields, in declaration order: the first required one fails the read.
        bool ok = true;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            auto settle = [&](const auto& f, std::size_t i) {
                // The test of ok keeps the first missing field's error from being replaced by a
                // later one.
                if (!ok || (seen & (std::uint64_t{1} << i))) return;
                using F = std::remove_cvref_t<decltype(f)>;
                // With a required, b optional and c defaulted, {"a":1} leaves seen at 1: b becomes
                // none and c an empty value. {} fails on a. Assigning here also clears whatever
                // out held before.
                if constexpr (F::rule == Rule::required) ok = s.fail(missing_field(f.key));
                else out.*(f.member) = typename F::type{};
            };
            (settle(std::get<I>(table), I), ...);
        }(std::make_index_sequence<count>());
        return ok;
    }

    template <class Src>
    static bool read_array(Src& s, R& out) {
        typename Src::Cursor c;
        if (!s.begin_array(c)) return false;
        // Remembers that next_element has reported the end, so the source is not asked again for
        // the fields that are left.
        bool ended = false;
        bool ok = true;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            auto one = [&](const auto& f, std::size_t i) {
                if (!ok) return;
                using F = std::remove_cvref_t<decltype(f)>;
                if (!ended) {
                    const Next next = s.next_element(c);
                    if (next == Next::error) {
                        ok = false;
                        return;
                    }
                    if (next == Next::item) {
                        ok = read_field(s, out, f);
                        return;
                    }
                    ended = true;
                }
                // Rule::optional is not in has_default, so its element must be present, as null if
                // need be. With a required and b optional, [1] fails with length 1; were b
                // defaults_none, it would become none.
                if constexpr (has_default<F>) out.*(f.member) = typename F::type{};
                else ok = s.fail(invalid_length(i, length_text()));
            };
            (one(std::get<I>(table), I), ...);
        }(std::make_index_sequence<count>());
        if (!ok) return false;
        // When the end was already met, the array is closed. Otherwise all fields were filled and
        // end_array still has to finish it.
        return ended || s.end_array(c);
    }

    template <class F>
    static void write_member(std::string& out, const R& r, const F& f, bool& first) {
        const auto& member = r.*(f.member);
        // Returns before the comma and before first changes, so an omitted member leaves no trace.
        // Under the other optional rules none is written as null.
        if constexpr (F::rule == Rule::omitted_when_none) {
            if (!member) return;
        }
        if (!first) out += ',';
        first = false;
        out += '"';
        // The key is copied without escaping, so keys in a table must not contain quotes,
        // backslashes or control characters.
        out += f.key;
        out += "\":";
        Codec<typename F::type>::write(out, member);
    }

    template <class F>
    static void value_member(Json& j, const R& r, const F& f) {
        const auto& member = r.*(f.member);
        if constexpr (F::rule == Rule::omitted_when_none) {
            if (!member) return;
        }
        j[std::string(f.key)] = Codec<typename F::type>::to_value(member);
    }
};

// ---- the public entry points --------------------------------------------------------------

// Reads one record from a whole JSON text; only whitespace may follow it.
template <class T>
std::expected<T, std::string> read_text(std::string_view text) {
    TextSource s(text);
    T out{};
    // finish runs only after a successful read, so an error from the record itself is not replaced
    // by one about what follows it.
    if (!Codec<T>::read(s, out) || !s.finish()) return std::unexpected(s.take_error());
    return out;
}

// Reads one record from a parsed JSON value.
template <class T>
std::expected<T, std::string> read_value(const Json& value) {
    // No finish step is needed here: the value is already a complete parsed tree, so nothing can
    // trail it.
    ValueSource s(value);
    T out{};
    if (!Codec<T>::read(s, out)) return std::unexpected(s.take_error());
    return out;
}

template <class T>
void append_text(std::string& out, const T& value) {
    // Appends without clearing, so a caller can build a larger text around the value in one
    // buffer.
    Codec<T>::write(out, value);
}

template <class T>
std::string to_text(const T& value) {
    std::string out;
    Codec<T>::write(out, value);
    return out;
}

template <class T>
Json to_value(const T& value) {
    return Codec<T>::to_value(value);
}

}  // namespace kavri::wire
