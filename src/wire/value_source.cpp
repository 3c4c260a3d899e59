/*
 * Answers the parts of the reader interface that need more than a single access to the held value:
 * copying a subtree, sorting numbers into the forms of Number, and naming a value for error
 * messages. The copy is guarded by a depth check that runs first. Naming a number goes back
 * through the number reader, so a message and a decoded field see the same form.
 */
#include "wire/value_source.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

namespace kavri::wire {
namespace {

// Keeps its own stack on the heap, so measuring a very deep value cannot itself overflow the call
// stack. Only containers count as levels: with limit 1, [1] passes, while in [[1]] the inner array
// sits at depth 1 and 1 + 1 > 1.
bool deeper_than(const Json& root, int limit) {
    std::vector<std::pair<const Json*, int>> todo{{&root, 0}};
    while (!todo.empty()) {
        // Copied rather than referenced, because pop_back() and the pushes below would invalidate
        // a reference into the vector.
        const auto [node, depth] = todo.back();
        todo.pop_back();
        if (!node->is_array() && !node->is_object()) continue;
        if (depth + 1 > limit) return true;
        for (const auto& child : *node) todo.emplace_back(&child, depth + 1);
    }
    return false;
}

}  // namespace

bool ValueSource::read_json(Json& out) {
    if (deeper_than(*cur_, kMaxDepth)) return fail("recursion limit exceeded");
    out = *cur_;
    return true;
}

bool ValueSource::read_number(Number& n) {
    switch (cur_->type()) {
        case Json::value_t::number_unsigned:
            n.form = Number::Form::non_negative;
            n.u = cur_->get<std::uint64_t>();
            return true;
        case Json::value_t::number_integer: {
            const auto v = cur_->get<std::int64_t>();
            // A signed 5 and an unsigned 5 both end up as non_negative, so later code need not
            // care how the value was stored.
            if (v >= 0) {
                n.form = Number::Form::non_negative;
                n.u = static_cast<std::uint64_t>(v);
            } else {
                n.form = Number::Form::negative;
                n.i = v;
            }
            return true;
        }
        // peek() calls binary a number only when big_integer_text() finds digits in it; the digits
        // are then passed on as text.
        case Json::value_t::binary:
            n.form = Number::Form::big;
            n.literal = big_integer_text(*cur_).value_or("");
            return true;
        default:
            n.form = Number::Form::fraction;
            n.f = cur_->get<double>();
            return true;
    }
}

std::string ValueSource::describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded: return "null";
        case Json::value_t::boolean: return describe_bool(value.get<bool>());
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: {
            ValueSource s(value);
            Number n;
            s.read_number(n);
            return describe_number(n);
        }
        case Json::value_t::string: return describe_string(value.get_ref<const std::string&>());
        case Json::value_t::binary:
            if (auto digits = big_integer_text(value)) return fmt::format("integer `{}`", *digits);
            return "sequence";
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
    }
    return "null";
}

}  // namespace kavri::wire
