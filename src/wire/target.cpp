/*
 * Reads a Target from a held JSON value, either an object with kind and id or an array of the two
 * in that order. Each part goes through a nested source, whose error is handed to the outer one.
 */
#include "wire/target.hpp"

namespace kavri::wire {
namespace {

constexpr std::string_view kWhole = "adjacently tagged enum Target";

// Reads `value` with a nested source and carries its error out.
template <class T>
bool read_part(ValueSource& s, const Json& value, T& out) {
    ValueSource part(value);
    if (Codec<T>::read(part, out)) return true;
    return s.fail(part.take_error());
}

}  // namespace

bool read_target(ValueSource& s, Target& out) {
    const Json& v = s.current();
    if (v.is_object()) {
        const Json* kind = nullptr;
        const Json* id = nullptr;
        // Other keys are passed over. The kind is checked before the id, so {} reports the missing
        // kind.
        for (const auto& [key, value] : v.get_ref<const Json::object_t&>()) {
            if (key == "kind") kind = &value;
            else if (key == "id") id = &value;
        }
        if (!kind) return s.fail(missing_field("kind"));
        if (!read_part(s, *kind, out.kind)) return false;
        if (!id) return s.fail(missing_field("id"));
        return read_part(s, *id, out.id);
    }
    if (v.is_array()) {
        const auto& items = v.get_ref<const Json::array_t&>();
        if (items.empty()) return s.fail(invalid_length(0, kWhole));
        if (!items[0].is_string())
            return s.fail(invalid_type(ValueSource::describe(items[0]), "variant identifier"));
        if (!read_part(s, items[0], out.kind)) return false;
        if (items.size() == 1) return s.fail(invalid_length(1, kWhole));
        if (!read_part(s, items[1], out.id)) return false;
        // Surplus is checked after both parts, so a bad id in a three-item array is reported
        // first.
        if (items.size() > 2) return s.fail(invalid_length(items.size(), "fewer elements in array"));
        return true;
    }
    return s.invalid_type(kWhole);
}

}  // namespace kavri::wire
