#pragma once
// Low-level pieces of compact JSON output.
#include <string>
#include <string_view>

namespace kavri::wire {

// A JSON string: only `"`, `\` and U+0000..U+001F are escaped; everything else is written as
// UTF-8. Invalid UTF-8 in the input is replaced by U+FFFD so the output is always valid JSON.
void append_string(std::string& out, std::string_view text);

// The float rule: the shortest decimal that reads back to the same double; ".0" after a whole
// number; NaN and infinities as null. Decimal exponents from -5 to 15 are written in fixed
// notation (0.00001, 1000000000000000.0); outside that the exponent form "1e16", "1.5e-7" is
// used, which is valid JSON and still reads back as a float (no ".0" is added to it).
void append_f64(std::string& out, double value);

// The float form alone, for messages ("floating point `3.0`"); non-finite values give NaN/inf.
std::string format_f64(double value);

}  // namespace kavri::wire
