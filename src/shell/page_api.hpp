#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavri::shell {

// The most bytes one invocation's message may take (its arguments as JSON, with the token and the
// command's name): far above what the pages send, and read on the UI thread within milliseconds.
inline constexpr std::size_t kMaxMessageBytes = 1u << 20;

// The page API script (window.__KAVRI_SHELL__) injected into the top frame of every page of the
// kavri scheme before its own scripts; `token` is the window's secret that its messages carry.
std::string page_api_script(std::string_view token);

}  // namespace kavri::shell
