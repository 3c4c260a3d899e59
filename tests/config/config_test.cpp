/*
 * Pins the values the program is built with: its identity, update settings, service address, four
 * windows and the commands its pages may call. Most tests build a context and compare it with
 * literal tables, so a deliberate change to the configuration has to be made here as well. Version
 * parsing and the permission check are tried directly with accepted and refused input, and the
 * last test builds the same context on a separate thread.
 */
#include "config/config.hpp"
#include "config/context_thread.hpp"
#include "config/deployment.hpp"
#include "service/backend.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <pthread.h>

namespace {

using kavri::config::Point;
using kavri::config::Size;
using kavri::config::WindowConfig;

TEST(Config, IdentityAndSecurity) {
    // An empty asset store is enough here: none of the values checked below come from the pages.
    auto config = kavri::config::build_context({});
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->product_name, "Kavri");
    EXPECT_EQ(config->version, "1.4.17");
    EXPECT_EQ(config->semver, (kavri::config::SemVer{1, 4, 17}));
    EXPECT_EQ(config->identifier, "com.kavri.kavri");
    EXPECT_FALSE(config->content_security_policy);
    EXPECT_EQ(config->asset_scope_folder, "recordings");
    EXPECT_TRUE(config->global_page_api);
    ASSERT_EQ(config->updater.endpoints.size(), 1u);
    EXPECT_TRUE(config->updater.endpoints[0].starts_with("https://"));
    EXPECT_TRUE(config->updater.endpoints[0].ends_with("/releases/latest.json"));
    // The length alone is checked here; the next test compares the key with release_public_key.
    EXPECT_EQ(config->updater.public_key.size(), 152u);
    EXPECT_TRUE(config->updater.signed_versions_required);
    EXPECT_EQ(config->updater.windows_install_mode, "passive");
    // 1024 bytes are 256 pixels at four bytes each.
    EXPECT_EQ(config->window_icon_rgba.size(), 1024u);
}

TEST(Config, OneServiceAddressForTheNativeDefaultAndThePagesEnvJs) {
    using namespace kavri::config;
    const auto store = kavri::assets::embedded();
    // The text is compared whole, down to the quotes, semicolon and final newline. Pages and
    // native code must agree on the address, or they would talk to different services.
    EXPECT_EQ(store.get("/env.js"), fmt::format("window.__KAVRI_BACKEND__ = \"{}\";\n", service_address()));
    EXPECT_FALSE(kavri::assets::ui_pages().contains("/env.js")) << "env.js comes from the settings alone";
    EXPECT_TRUE(store.contains("/main.html"));
    // With no override given, the native side falls back on the same address that env.js hands to
    // the pages.
    EXPECT_EQ(kavri::service::backend_base_from(nullptr), service_address());
    // A path that begins with a slash can then be appended without doubling it.
    EXPECT_FALSE(service_address().ends_with("/"));
    auto config = build_context(kavri::assets::embedded());
    ASSERT_TRUE(config);
    EXPECT_EQ(config->updater.endpoints, std::vector<std::string>{std::string(update_feed())});
    EXPECT_EQ(config->updater.public_key, release_public_key());
}

TEST(Config, TheFourWindowsInCreationOrder) {
    auto config = kavri::config::build_context({});
    ASSERT_TRUE(config);
    struct Row {
        std::string_view label, page, title;
        Size size;
        std::optional<Size> min, max;
        std::optional<Point> position;
        // Ten flags in a row are filled by position in the table below. Swapping two of them still
        // compiles, so a new field has to go in at the same place in each row.
        bool centred, resizable, visible, focused, decorations, transparent, on_top, skip_taskbar, shadow, first_click;
    };
    const Row rows[] = {
        {"main", "main.html", "Kavri", {940, 640}, Size{760, 520}, {}, {},
         true, true, true, true, true, false, false, false, true, false},
        {"spotlight", "spotlight.html", "Kavri", {704, 167}, Size{464, 145}, Size{1100, 900}, {},
         true, true, false, false, false, true, true, true, false, true},
        {"recctl", "record/control.html", "Kavri recording", {340, 52}, {}, {}, {},
         false, false, false, false, false, true, true, true, false, true},
        {"overlay", "overlay.html", "Kavri", {1728, 1117}, {}, {}, Point{0, 0},
         false, false, true, false, false, true, true, true, false, false},
    };
    // The size is asserted first because the loop indexes both lists by the same position, which
    // also makes the creation order part of the test.
    ASSERT_EQ(config->windows.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        const WindowConfig& w = config->windows[i];
        SCOPED_TRACE(r.label);
        EXPECT_EQ(w.label, r.label);
        EXPECT_EQ(w.page, r.page);
        EXPECT_EQ(w.title, r.title);
        EXPECT_EQ(w.size, r.size);
        EXPECT_EQ(w.min_size, r.min);
        EXPECT_EQ(w.max_size, r.max);
        EXPECT_EQ(w.position, r.position);
        EXPECT_EQ(w.centred, r.centred);
        EXPECT_EQ(w.resizable, r.resizable);
        EXPECT_EQ(w.visible, r.visible);
        EXPECT_EQ(w.focused, r.focused);
        EXPECT_EQ(w.decorations, r.decorations);
        EXPECT_EQ(w.transparent, r.transparent);
        EXPECT_EQ(w.always_on_top, r.on_top);
        EXPECT_EQ(w.skip_taskbar, r.skip_taskbar);
        EXPECT_EQ(w.shadow, r.shadow);
        EXPECT_EQ(w.accept_first_mouse, r.first_click);
        // Lookup by label must return the stored entry itself, not a copy, so the addresses are
        // compared.
        EXPECT_EQ(config->window(r.label), &w);
    }
    // Labels are case-sensitive, and an unknown one gives a null pointer that callers have to
    // check.
    EXPECT_EQ(config->window("Main"), nullptr);
}

TEST(Config, SemanticVersions) {
    struct Case {
        std::string_view text;
        bool ok;
    };
    // Exactly three numbers are required, with an optional pre-release or build suffix. A lone 0
    // is a valid number, but 01 is refused for its leading zero.
    const Case cases[] = {{"1.4.17", true}, {"0.0.0", true}, {"1.2.3-beta.1", true}, {"1.2.3+build", true},
                          {"1.4", false},   {"1.4.17.2", false}, {"v1.4.17", false}, {"01.4.17", false},
                          {"", false},      {"1..7", false},    {"1.4.x", false}};
    for (const auto& c : cases) EXPECT_EQ(kavri::config::parse_semver(c.text).has_value(), c.ok) << c.text;
    EXPECT_EQ(kavri::config::parse_semver("1.4").error(), "The version \"1.4\" is not a semantic version.");
}

TEST(Capability, GrantsTheDefaultSetsAndTheNineWindowChangesToTheFourLocalWindows) {
    const auto capability = kavri::config::page_capability();
    std::map<std::string, int> per_group;
    for (const auto& command : capability.commands) {
        ASSERT_TRUE(command.starts_with("plugin:")) << command;
        // The group name lies between the 7 characters of the prefix and the bar. In
        // plugin:event|listen the bar is at 12, so 12 - 7 = 5 characters are taken: event.
        per_group[command.substr(7, command.find('|') - 7)]++;
    }
    const std::map<std::string, int> expected = {{"app", 8},       {"event", 4}, {"image", 5}, {"menu", 22},
                                                 {"path", 8},      {"resources", 1}, {"tray", 12},
                                                 {"webview", 4},   {"window", 37}};
    EXPECT_EQ(per_group, expected);
    // The group counts above add up to this total, so a command added to one group changes both
    // expectations.
    EXPECT_EQ(capability.commands.size(), 101u);

    struct Case {
        std::string_view command, window;
        bool local, allowed;
    };
    // A call passes when three things hold together: the command is granted, the window label
    // matches exactly, and the page is local. The refused rows each break one of them.
    const Case cases[] = {
        {"plugin:event|listen", "main", true, true},
        {"plugin:app|version", "overlay", true, true},
        {"plugin:window|show", "recctl", true, true},
        {"plugin:window|hide", "spotlight", true, true},
        {"plugin:window|start_dragging", "overlay", true, true},
        {"plugin:window|close", "main", true, false},
        {"plugin:window|destroy", "main", true, false},
        {"plugin:updater|check", "main", true, false},
        {"plugin:global-shortcut|register", "spotlight", true, false},
        {"plugin:event|listen", "other", true, false},
        {"plugin:event|listen", "Main", true, false},
        {"plugin:event|listen", "main", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(capability.allows(c.command, c.window, c.local), c.allowed) << c.command << " from " << c.window;
    }
    // A bare name such as ask, without the plugin prefix, does not count as built in.
    EXPECT_TRUE(kavri::config::is_builtin_command("plugin:event|listen"));
    EXPECT_FALSE(kavri::config::is_builtin_command("ask"));
}

TEST(ContextThread, BuildsTheConfigurationOnAThreadWithAnEightMebibyteStack) {
    // 8 * 1024 * 1024 = 8388608. This checks the constant; the build below shows that the thread
    // hands its result back to the caller.
    EXPECT_EQ(kavri::config::context_thread_stack_bytes, 8388608u);
    auto config = kavri::config::build_context_on_thread({});
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->windows.size(), 4u);
}

}  // namespace
