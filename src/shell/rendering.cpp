#include "shell/rendering.hpp"

#include <glib.h>

#include <array>
#include <string>

namespace kavri::shell {
namespace {

// Drivers that offer a render node without drawing anything themselves.
constexpr std::array<std::string_view, 2> kNonRenderingDrivers = {"vgem", "vkms"};

// Mesa reads its boolean variables so; anything else leaves the default (off).
bool is_true(std::string_view value) { return value == "1" || value == "true" || value == "y" || value == "yes"; }

}  // namespace

bool only_software_gl(const std::filesystem::path& drm_class, std::string_view always_software) {
    if (is_true(always_software)) return true;
    std::error_code ec;
    std::filesystem::directory_iterator it(drm_class, ec), end;
    // A machine has a handful of DRM nodes; the bound keeps a strange sysfs from stalling start-up.
    for (int seen = 0; !ec && it != end && seen < 256; it.increment(ec), ++seen) {
        if (!it->path().filename().string().starts_with("renderD")) continue;
        std::error_code link_ec;
        const auto driver = std::filesystem::read_symlink(it->path() / "device" / "driver", link_ec).filename().string();
        if (link_ec || driver.empty()) continue;
        bool renders = true;
        for (auto name : kNonRenderingDrivers) renders = renders && driver != name;
        if (renders) return false;
    }
    return true;
}

bool only_software_gl() {
    const char* forced = g_getenv("LIBGL_ALWAYS_SOFTWARE");
    return only_software_gl("/sys/class/drm", forced != nullptr ? forced : "");
}

void paint_on_processor_where_gl_is_software() {
    if (only_software_gl()) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

void draw_directly(WebKitSettings* settings) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0, n = webkit_feature_list_get_length(features); i < n; ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (std::string_view(webkit_feature_get_identifier(feature)) == "ViewTransitions") {
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
        }
    }
    webkit_feature_list_unref(features);
}

}  // namespace kavri::shell
