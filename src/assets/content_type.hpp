#pragma once

#include <string_view>

namespace kavri::assets {

// The content type of a served file: by the content's signature first (except for ".svg"), and by
// the name's extension when the content has no known signature or looks like plain text.
std::string_view content_type(std::string_view name, std::string_view bytes);

// The content type by the name's extension alone; "application/octet-stream" when unknown.
std::string_view type_by_extension(std::string_view name);

}  // namespace kavri::assets
