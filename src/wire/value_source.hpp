#pragma once
// Walks a JSON value for the record readers; members come in the value's sorted key order and
// messages carry no position.
#include <string>
#include <string_view>

#include "wire/json.hpp"
#include "wire/messages.hpp"
#include "wire/source.hpp"

namespace kavri::wire {

class ValueSource {
public:
    static constexpr bool from_text = false;
    struct Cursor {
        const Json* container = nullptr;
        std::size_t index = 0;
        Json::object_t::const_iterator member;
    };

    explicit ValueSource(const Json& value) : cur_(&value) {}

    bool peek(Type& type) {
        switch (cur_->type()) {
            case Json::value_t::null: type = Type::null; return true;
            // A text that did not parse: a syntax fault, not a null.
            case Json::value_t::discarded: return fail("expected value");
            case Json::value_t::boolean: type = Type::boolean; return true;
            case Json::value_t::number_integer:
            case Json::value_t::number_unsigned:
            case Json::value_t::number_float: type = Type::number; return true;
            case Json::value_t::string: type = Type::string; return true;
            case Json::value_t::binary: type = big_integer_text(*cur_) ? Type::number : Type::array; return true;
            case Json::value_t::array: type = Type::array; return true;
            case Json::value_t::object: type = Type::object; return true;
        }
        return fail("expected value");
    }

    bool read_null() { return true; }
    bool read_bool(bool& value) {
        value = cur_->get<bool>();
        return true;
    }
    bool read_number(Number& number);
    bool read_string(std::string& out) {
        out = cur_->get_ref<const std::string&>();
        return true;
    }
    bool read_string_view(std::string_view& out) {
        out = cur_->get_ref<const std::string&>();
        return true;
    }
    // A held value is copied only when it is at most kMaxDepth levels deep, so a value that
    // was parsed without a bound cannot make the copy (or a later write) recurse without end.
    bool read_json(Json& out);
    bool skip_value() { return true; }

    bool begin_array(Cursor& c) {
        if (cur_->is_binary()) return fail_value(wire::invalid_type("byte array", "a JSON array"));
        c.container = cur_;
        c.index = 0;
        return true;
    }
    Next next_element(Cursor& c) {
        const auto& items = c.container->get_ref<const Json::array_t&>();
        if (c.index == items.size()) return Next::end;
        cur_ = &items[c.index++];
        return Next::item;
    }
    bool end_array(Cursor& c) {
        const auto size = c.container->size();
        if (c.index < size) return fail(invalid_length(size, "fewer elements in array"));
        return true;
    }

    bool begin_object(Cursor& c) {
        c.container = cur_;
        c.member = cur_->get_ref<const Json::object_t&>().begin();
        return true;
    }
    Next next_key(Cursor& c, std::string_view& key) {
        if (c.member == c.container->get_ref<const Json::object_t&>().end()) return Next::end;
        key = c.member->first;
        cur_ = &c.member->second;
        ++c.member;
        return Next::item;
    }

    // The current value itself (readers that need to look at a whole value, such as Target).
    const Json& current() const { return *cur_; }
    void reset(const Json& value) { cur_ = &value; }

    bool invalid_type(std::string_view expected) {
        return fail(wire::invalid_type(describe(*cur_), expected));
    }
    bool fail_value(std::string message) { return fail(std::move(message)); }
    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }
    std::string take_error() { return std::move(error_); }

    static std::string describe(const Json& value);

private:
    const Json* cur_;
    std::string error_;
};

}  // namespace kavri::wire
