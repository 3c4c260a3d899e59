#pragma once
// The stand-in's built-in coaching answers: readable replies for /ground/stream, /teach,
// /check-attempt, /explore and /courses/{id}, so that the program can be driven end to end
// without a script. A test's own script always comes first.
#include <optional>
#include <string>

#include "standin/standin.hpp"

namespace kavri::standin {

std::optional<Answer> coaching_answer(const std::string& method, const std::string& path);

}  // namespace kavri::standin
