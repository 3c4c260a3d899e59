#pragma once
// What a record reader asks of its input; TextSource and ValueSource both answer it.
#include <cstdint>

namespace kavri::wire {

// The JSON type of the next value.
enum class Type : std::uint8_t { null, boolean, number, string, array, object };

// Result of asking an array or object for its next item.
enum class Next : std::uint8_t { item, end, error };

}  // namespace kavri::wire
