#include "fakes/xvfb.hpp"
#include "shell/rendering.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Node {
    std::string_view name;    // under /sys/class/drm
    std::string_view driver;  // the device's driver, or empty for none bound
};

// A sysfs DRM class folder: each node a folder whose device/driver links to the driver's folder.
fs::path drm_class(const fs::path& root, const std::vector<Node>& nodes) {
    fs::create_directories(root / "class");
    for (const auto& node : nodes) {
        const auto device = root / "devices" / node.name;
        fs::create_directories(device);
        if (!node.driver.empty()) {
            fs::create_directories(root / "drivers" / node.driver);
            fs::create_directory_symlink(root / "drivers" / node.driver, device / "driver");
        }
        fs::create_directories(root / "class" / node.name);
        fs::create_directory_symlink(device, root / "class" / node.name / "device");
    }
    return root / "class";
}

TEST(Rendering, SoftwareOnlyWithoutARenderNodeOfADrawingDriver) {
    struct Case {
        std::string_view what;
        std::vector<Node> nodes;
        std::string_view always_software;
        bool software;
    };
    const std::vector<Case> cases = {
        {"no DRM device at all (Xvfb in a container)", {}, "", true},
        {"a display-only card without a render node", {{"card0", "simpledrm"}}, "", true},
        {"a GPU's render node", {{"card0", "i915"}, {"renderD128", "i915"}}, "", false},
        {"only the virtual GEM node", {{"renderD128", "vgem"}}, "", true},
        {"a render node without a bound driver", {{"renderD128", ""}}, "", true},
        {"a GPU beside the virtual GEM node", {{"renderD128", "vgem"}, {"renderD129", "amdgpu"}}, "", false},
        {"a GPU, but Mesa told to draw in software", {{"renderD128", "amdgpu"}}, "1", true},
        {"a GPU, with Mesa's switch off", {{"renderD128", "amdgpu"}}, "0", false},
        {"a GPU, with a value Mesa does not take as true", {{"renderD128", "amdgpu"}}, "on", false},
    };
    const fs::path base = fs::temp_directory_path() / fmt::format("kavri-drm-{}", getpid());
    int n = 0;
    for (const auto& c : cases) {
        const auto dir = drm_class(base / std::to_string(n++), c.nodes);
        EXPECT_EQ(kavri::shell::only_software_gl(dir, c.always_software), c.software) << c.what;
    }
    EXPECT_TRUE(kavri::shell::only_software_gl(base / "missing", "")) << "no sysfs folder";
    std::error_code ec;
    fs::remove_all(base, ec);
}

// The engine names the feature by a text; if it is renamed, pages drawn directly would go blank
// after a view transition again, so the name is checked against the engine in use.
TEST(Rendering, DrawingDirectlyTurnsCompositingAndViewTransitionsOff) {
    // The engine's settings read the display's font settings.
    kavri::fakes::Xvfb xvfb;
    ASSERT_TRUE(xvfb.ready()) << "Xvfb did not start";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    WebKitSettings* settings = webkit_settings_new();
    kavri::shell::draw_directly(settings);
    EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(settings), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    WebKitFeatureList* features = webkit_settings_get_all_features();
    int found = 0;
    for (gsize i = 0, n = webkit_feature_list_get_length(features); i < n; ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (std::string_view(webkit_feature_get_identifier(feature)) != "ViewTransitions") continue;
        ++found;
        EXPECT_FALSE(webkit_settings_get_feature_enabled(settings, feature));
    }
    EXPECT_EQ(found, 1) << "the engine's view transition feature";
    webkit_feature_list_unref(features);
    g_object_unref(settings);
}

}  // namespace
