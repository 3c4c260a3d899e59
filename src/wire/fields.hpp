#pragma once
// Field descriptors: a record lists its fields once, as a table of these, in declaration order.
#include <cstdint>
#include <optional>
#include <string_view>

namespace kavri::wire {

enum class Rule : std::uint8_t {
    required,           // absent: "missing field"; a short array: "invalid length"
    defaulted,          // absent or left off a short array: T{}; null is refused (JSON values take it)
    optional,           // std::optional; absent or null: none; its array element must be there
    defaults_none,      // std::optional; absent, null or left off a short array: none
    omitted_when_none,  // std::optional; read like defaults_none, left out of the output when none
};

template <class Rec, class T, Rule R>
struct Field {
    using record = Rec;
    using type = T;
    static constexpr Rule rule = R;
    std::string_view key;
    T Rec::*member;
};

template <class F>
inline constexpr bool takes_none = F::rule == Rule::optional || F::rule == Rule::defaults_none ||
                                   F::rule == Rule::omitted_when_none;
template <class F>
inline constexpr bool has_default = F::rule != Rule::required && F::rule != Rule::optional;

// `using namespace wire::rules;` inside a record's fields() keeps its table short.
namespace rules {

template <class Rec, class T>
constexpr Field<Rec, T, Rule::required> required(std::string_view key, T Rec::*member) {
    return {key, member};
}
template <class Rec, class T>
constexpr Field<Rec, T, Rule::defaulted> defaulted(std::string_view key, T Rec::*member) {
    return {key, member};
}
template <class Rec, class T>
constexpr Field<Rec, std::optional<T>, Rule::optional> optional(std::string_view key,
                                                                std::optional<T> Rec::*member) {
    return {key, member};
}
template <class Rec, class T>
constexpr Field<Rec, std::optional<T>, Rule::defaults_none> defaults_none(
    std::string_view key, std::optional<T> Rec::*member) {
    return {key, member};
}
template <class Rec, class T>
constexpr Field<Rec, std::optional<T>, Rule::omitted_when_none> omitted_when_none(
    std::string_view key, std::optional<T> Rec::*member) {
    return {key, member};
}

}  // namespace rules
}  // namespace kavri::wire
