#pragma once
// The folder and file names made from an account id and a course id: only letters and digits of
// any script and a few marks survive, so a name can never hold a path separator, a dot or a
// control character.
#include <string>
#include <string_view>

namespace kavri::learning {

// Letters, digits and "-", in their order; everything else is dropped.
std::string sanitize_id(std::string_view text);
// Letters, digits, "-" and "_", in their order; everything else is dropped.
std::string sanitize_alnum(std::string_view text);

}  // namespace kavri::learning
