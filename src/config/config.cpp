/*
 * Assembles the fixed configuration record: identity, four windows, updater settings, icon and
 * capability come from code and deployment settings, and the caller's asset store is moved in.
 * build_context calls the file-local helpers, then has parse_semver turn the version text into
 * numbers and passes its error on if that fails. Config::window looks a window up by label in the
 * finished record.
 */
#include "config/config.hpp"

#include "config/deployment.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kavri::config {
namespace {

// build_context parses this text, so a value such as "1.4" or "01.4.17" would make it return an
// error instead of a record.
constexpr std::string_view version_text = "1.4.17";

// Fields not set here keep the defaults of WindowConfig. windows_for in the command table spells
// these same labels out, so renaming a window here alone would leave commands granted to a label
// that no window has.
std::vector<WindowConfig> windows() {
    WindowConfig main;
    main.label = "main";
    main.page = "main.html";
    main.title = "Kavri";
    main.size = {940, 640};
    main.min_size = Size{760, 520};
    main.centred = true;
    main.resizable = true;
    main.visible = true;
    main.focused = true;
    main.decorations = true;
    main.transparent = false;
    main.always_on_top = false;
    main.skip_taskbar = false;
    main.shadow = true;
    main.accept_first_mouse = false;
    // The front door's black, the first thing the main page paints, signed in or not.
    main.background = Colour{0, 0, 0};

    WindowConfig spotlight;
    spotlight.label = "spotlight";
    spotlight.composited = true;
    spotlight.paint_while_hidden = true;
    spotlight.veiled_until_drawn = true;
    spotlight.page = "spotlight.html";
    spotlight.title = "Kavri";
    spotlight.size = {704, 167};
    // The starting size of 704 x 167 lies between these two bounds, within which the window can be
    // resized.
    spotlight.min_size = Size{464, 145};
    spotlight.max_size = Size{1100, 900};
    spotlight.centred = true;
    spotlight.resizable = true;
    spotlight.visible = false;
    spotlight.focused = false;
    spotlight.decorations = false;
    spotlight.transparent = true;
    spotlight.always_on_top = true;
    spotlight.skip_taskbar = true;
    spotlight.shadow = false;
    spotlight.accept_first_mouse = true;

    WindowConfig recctl;
    recctl.label = "recctl";
    recctl.composited = true;
    recctl.page = "record/control.html";
    recctl.title = "Kavri recording";
    recctl.size = {340, 52};
    // Neither centred nor given a position, so this record leaves the window's place open.
    recctl.centred = false;
    recctl.resizable = false;
    recctl.visible = false;
    recctl.focused = false;
    recctl.decorations = false;
    recctl.transparent = true;
    recctl.always_on_top = true;
    recctl.skip_taskbar = true;
    recctl.shadow = false;
    recctl.accept_first_mouse = true;

    WindowConfig overlay;
    overlay.label = "overlay";
    overlay.page = "overlay.html";
    overlay.title = "Kavri";
    overlay.size = {1728, 1117};
    overlay.position = Point{0, 0};
    overlay.centred = false;
    overlay.resizable = false;
    overlay.visible = true;
    overlay.focused = false;
    overlay.decorations = false;
    overlay.transparent = true;
    overlay.always_on_top = true;
    overlay.skip_taskbar = true;
    overlay.shadow = false;
    overlay.accept_first_mouse = false;
    overlay.composited = true;

    return {main, spotlight, recctl, overlay};
}

UpdaterSettings updater() {
    // The feed and the key arrive as views and are copied into strings that the record owns.
    return UpdaterSettings{
        .endpoints = {std::string(update_feed())},
        .public_key = std::string(release_public_key()),
        .signed_versions_required = true,
        .windows_install_mode = "passive",
    };
}

// The product mark, a light ring, on a dark rounded square.
std::vector<unsigned char> window_icon() {
    constexpr int n = window_icon_size;
    // All bytes start at zero, so a pixel the loop skips stays fully transparent.
    std::vector<unsigned char> rgba(n * n * 4, 0);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // Distances run from the icon's centre to the pixel's centre, hence the half: with n =
            // 16 both go from -7.5 to 7.5, which keeps the drawing symmetrical.
            const double cx = x + 0.5 - n / 2.0, cy = y + 0.5 - n / 2.0;
            // Rounded corners: outside a radius-3 quarter circle at each corner is clear.
            const double qx = std::max(std::abs(cx) - (n / 2.0 - 3), 0.0), qy = std::max(std::abs(cy) - (n / 2.0 - 3), 0.0);
            // The corner pixel has qx = qy = 2.5, giving 12.5, and is skipped; its neighbour has
            // 1.5 and 2.5, giving 8.5, and is painted. Just the four corner pixels stay clear.
            if (qx * qx + qy * qy > 9.0) continue;
            const double r = std::sqrt(cx * cx + cy * cy);
            const bool ring = r >= 3.2 && r <= 5.2;
            // Four bytes a pixel, row after row: x = 8, y = 4 lies about 3.54 from the centre, so
            // it is part of the ring, and starts at byte (4 * 16 + 8) * 4 = 288.
            unsigned char* px = &rgba[static_cast<std::size_t>((y * n + x) * 4)];
            px[0] = ring ? 0xf2 : 0x1b;
            px[1] = ring ? 0xb8 : 0x1f;
            px[2] = ring ? 0x4b : 0x2a;
            px[3] = 0xff;
        }
    }
    return rgba;
}

}  // namespace

// Returns null when no window has the label. The pointer leads into this record's own vector, so
// it must not be used once the record is gone or its list has changed.
const WindowConfig* Config::window(std::string_view label) const {
    for (const auto& w : windows) {
        if (w.label == label) return &w;
    }
    return nullptr;
}

// Reads the numbers off the front of a shrinking view: "1.4.17" yields 1, leaves ".4.17", drops
// the dot and goes on. from_chars takes neither a sign nor leading spaces here, and reports a
// number too large for unsigned as an error.
std::expected<SemVer, std::string> parse_semver(std::string_view text) {
    SemVer v;
    unsigned* parts[] = {&v.major, &v.minor, &v.patch};
    std::string_view rest = text;
    for (std::size_t i = 0; i < 3; ++i) {
        const char* end = rest.data() + rest.size();
        auto [ptr, ec] = std::from_chars(rest.data(), end, *parts[i]);
        // A lone "0" is one digit long and passes; "01" is consumed as two digits and is refused.
        const bool leading_zero = rest.size() > 1 && rest[0] == '0' && ptr - rest.data() > 1;
        if (ec != std::errc() || ptr == rest.data() || leading_zero) {
            return std::unexpected(fmt::format("The version \"{}\" is not a semantic version.", text));
        }
        rest.remove_prefix(static_cast<std::size_t>(ptr - rest.data()));
        // A dot must follow the first two numbers; the third may end the text.
        if (i < 2) {
            if (rest.empty() || rest.front() != '.') {
                return std::unexpected(fmt::format("The version \"{}\" is not a semantic version.", text));
            }
            rest.remove_prefix(1);
        }
    }
    // A pre-release or build suffix is allowed after the three numbers.
    if (!rest.empty() && rest.front() != '-' && rest.front() != '+') {
        return std::unexpected(fmt::format("The version \"{}\" is not a semantic version.", text));
    }
    return v;
}

std::expected<Config, std::string> build_context(assets::Store store) {
    Config config;
    config.product_name = "Kavri";
    config.version = std::string(version_text);
    config.identifier = "com.kavri.kavri";
    config.windows = windows();
    config.asset_scope_folder = "recordings";
    config.content_security_policy = std::nullopt;
    config.updater = updater();
    config.window_icon_rgba = window_icon();
    config.assets = std::move(store);
    // Derived from the stored text, so that the text and the numbers cannot disagree.
    auto semver = parse_semver(config.version);
    if (!semver) return std::unexpected(semver.error());
    config.semver = *semver;
    config.capability = page_capability();
    config.global_page_api = true;
    return config;
}

}  // namespace kavri::config
