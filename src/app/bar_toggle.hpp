#pragma once

#include <expected>
#include <string>

#include "app/application.hpp"

namespace kavri::app {

// UI thread. The bar's open, dismiss and toggle as Alt+N needs them: each moves the session's
// generation on, so every earlier context id expires, and releases Alt+E.
std::expected<void, std::string> ui_open_bar(Application& app);
std::expected<void, std::string> ui_dismiss_bar(Application& app);
std::expected<void, std::string> ui_toggle_bar(Application& app);

// Unregisters Alt+E when it is registered; never fails.
void release_explore_shortcut(Application& app);

}  // namespace kavri::app
