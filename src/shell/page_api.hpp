#pragma once

#include <string>
#include <string_view>

namespace kavri::shell {

// The page API script (window.__KAVRI_SHELL__) injected into the top frame of every page of the
// kavri scheme before its own scripts; `token` is the window's secret that its messages carry.
std::string page_api_script(std::string_view token);

}  // namespace kavri::shell
