#pragma once

#include <string>
#include <string_view>

namespace kavri::assets {

// "'sha256-<base64>'" of the script's text after CR LF and lone CR have become LF.
std::string script_hash(std::string_view text);

}  // namespace kavri::assets
