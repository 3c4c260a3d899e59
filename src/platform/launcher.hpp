#pragma once
// Opens an address in the user's default browser.
#include <expected>
#include <string>

namespace kavri::platform {

class Launcher {
public:
    virtual ~Launcher() = default;
    // Starts the browser and returns without waiting for it; the error is the platform's text.
    virtual std::expected<void, std::string> open_in_browser(const std::string& url) = 0;
};

// The desktop's default handler for the address's scheme (GIO).
class GioLauncher final : public Launcher {
public:
    std::expected<void, std::string> open_in_browser(const std::string& url) override;
};

}  // namespace kavri::platform
