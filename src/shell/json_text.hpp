#pragma once

#include "wire/codec.hpp"

#include <concepts>
#include <ostream>
#include <string>
#include <utility>

namespace kavri::shell {

// One JSON value as text, written once where it was made and handed to the page unchanged: a
// record keeps its declaration order and its floats their shortest form on the way to the page.
class JsonText {
public:
    JsonText() = default;  // null
    // A JSON value: its object keys come out in byte order, its floats by the float rule.
    template <class T>
        requires std::constructible_from<nlohmann::json, T&&> && (!std::same_as<std::remove_cvref_t<T>, JsonText>)
    JsonText(T&& value) {  // NOLINT(google-explicit-constructor): a value is one kind of answer
        text_.clear();
        wire::append_value(text_, nlohmann::json(std::forward<T>(value)));
    }

    // The record writer's text of a record (or list of records), in declaration order.
    template <class R>
    static JsonText of(const R& record) {
        return written(wire::to_text(record));
    }
    // Text that already is exactly one JSON value, as a writer made it.
    static JsonText written(std::string text) {
        JsonText out;
        out.text_ = std::move(text);
        return out;
    }

    const std::string& text() const { return text_; }
    // Parsed back, for tests and for the rare reader of an answer.
    nlohmann::json value() const { return nlohmann::json::parse(text_, nullptr, false); }
    bool operator==(const JsonText&) const = default;
    // The same JSON value, whatever the order of its keys or the form of its numbers.
    template <class T>
        requires std::constructible_from<nlohmann::json, const T&> && (!std::same_as<T, JsonText>)
    friend bool operator==(const JsonText& text, const T& value) {
        return text.value() == nlohmann::json(value);
    }
    friend std::ostream& operator<<(std::ostream& out, const JsonText& text) { return out << text.text(); }

private:
    std::string text_ = "null";
};

}  // namespace kavri::shell
