#pragma once

#include "assets/store.hpp"
#include "config/capability.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavri::config {

// Logical (device-independent) pixels; the shell multiplies them by the scale factor.
struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};
struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// An opaque colour, each part 0-255.
struct Colour {
    unsigned char red = 0;
    unsigned char green = 0;
    unsigned char blue = 0;
    friend bool operator==(const Colour&, const Colour&) = default;
};

struct WindowConfig {
    std::string label;
    std::string page;  // asset key without the leading "/"
    std::string title;
    Size size;
    std::optional<Size> min_size;
    std::optional<Size> max_size;
    std::optional<Point> position;  // placed only when given
    bool centred = false;
    bool resizable = true;
    bool visible = true;
    bool focused = false;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool shadow = true;
    bool accept_first_mouse = false;
    // Drawn through the web engine's compositor even where pages are otherwise drawn directly.
    // Drawn directly, a transparent page gets its translucent parts wrong: a repaint lays them
    // over the last picture (the bar's shadow turns black after a change of focus), and a page
    // that changes without being touched (the overlay's rings) stays on its first picture. The
    // old pixels live in the engine's own copy of the page in this process, which WebKitGTK 2.50
    // blends each update over instead of replacing it; clearing the window before the view draws
    // cannot reach them.
    bool composited = false;
    // What an opaque window shows before its page has painted, and wherever a resize runs ahead
    // of the page: its page's own first colour, so that a launch never flashes the engine's white.
    std::optional<Colour> background;
    // Created hidden, and laid out and painted once out of sight when its page has loaded, so
    // that its first showing costs what every later one does.
    bool paint_while_hidden = false;
    // Shown again, it shows nothing until its page reports that it has drawn (or a moment has
    // passed): what the window last showed before it was hidden is not shown again.
    bool veiled_until_drawn = false;
};

struct SemVer {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
    friend bool operator==(const SemVer&, const SemVer&) = default;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string public_key;  // minisign public key, base64
    bool signed_versions_required = true;
    std::string windows_install_mode;
};

// The built-in configuration record: identity, windows (in creation order), security, updater,
// asset store and the capability. Built once, then read only.
struct Config {
    std::string product_name;
    std::string version;
    SemVer semver;
    std::string identifier;
    std::vector<WindowConfig> windows;
    // Files at any depth below this folder of the per-user cache folder are served by the asset scheme.
    std::string asset_scope_folder;
    std::optional<std::string> content_security_policy;
    bool global_page_api = true;
    UpdaterSettings updater;
    // The icon of every window: 16 x 16 pixels, RGBA, rows top to bottom.
    std::vector<unsigned char> window_icon_rgba;
    assets::Store assets;
    Capability capability;

    const WindowConfig* window(std::string_view label) const;
};

inline constexpr int window_icon_size = 16;

std::expected<SemVer, std::string> parse_semver(std::string_view text);

// Builds the record around the asset store; fails only when the version text is no semantic version.
std::expected<Config, std::string> build_context(assets::Store store);

}  // namespace kavri::config
