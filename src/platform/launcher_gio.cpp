/*
 * Asks GIO to launch the address's default handler and turns a GError into text, copying the
 * message before freeing the error that owns it.
 */
#include "platform/launcher.hpp"

#include <gio/gio.h>

namespace kavri::platform {

std::expected<void, std::string> GioLauncher::open_in_browser(const std::string& url) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
    std::string text = error != nullptr ? error->message : "no handler for the address";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(text);
}

}  // namespace kavri::platform
