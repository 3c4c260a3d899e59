#include "shell/rendering.hpp"

#include "web_extension/messages.hpp"

#include <fmt/format.h>
#include <glib.h>
#include <malloc.h>

#include <array>
#include <string>
#include <utility>

namespace kavri::shell {
namespace {

// Drivers that offer a render node without drawing anything themselves.
constexpr std::array<std::string_view, 2> kNonRenderingDrivers = {"vgem", "vkms"};

// For the engine's processes on a machine with software GL only. The engine paints a composited
// page's tiles on painting threads; with GL, each thread draws through a GL context of its own,
// and on llvmpipe those contexts' textures and Skia's caches live in that thread's heap, kept
// after the first answer is drawn (tens of megabytes a thread). Tiles painted on the processor
// look the same and still go through the compositor, so translucent windows stay as they are. One
// painting thread a page is enough for these small pages, and two malloc arenas a process keep
// the threads that remain from each holding a heap of freed tiles. The compositor's frames are
// small too (the bar, the part of the overlay that is drawn): llvmpipe, which splits every frame
// over a thread per processor, spends more on handing the pieces round than on drawing them, and
// draws them for less on the compositing thread itself.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kSoftwareGlEngine = {{
    {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"},
    {"WEBKIT_SKIA_CPU_PAINTING_THREADS", "1"},
    {"GLIBC_TUNABLES", "glibc.malloc.arena_max=2"},
    {"LP_NUM_THREADS", "0"},
}};

// glibc's tunables share one variable, "name=value" items joined by ':'; the others are whole.
constexpr std::string_view kTunables = "GLIBC_TUNABLES";

// How long the pages are left to draw an answer before their processes' heaps are trimmed.
constexpr guint kSettleMs = 1000;

// The context whose web processes are trimmed after an answer, and the pending trim. Used on the
// main thread only.
struct EngineHeaps {
    WebKitWebContext* context = nullptr;  // a weak pointer: null once the context is gone
    guint timer = 0;
};
EngineHeaps& engine_heaps() {
    static EngineHeaps heaps;
    return heaps;
}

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

std::vector<EngineVariable> engine_environment(bool software_only,
                                               const std::function<const char*(const char* name)>& current) {
    std::vector<EngineVariable> out;
    if (!software_only) return out;
    for (auto [name, value] : kSoftwareGlEngine) {
        const std::string key(name);
        const char* present = current(key.c_str());
        if (present == nullptr) {
            out.push_back({key, std::string(value)});
            continue;
        }
        if (name != kTunables) continue;
        // A tunable of the person's own is kept; ours joins the others.
        const std::string_view tunables(present);
        const auto tunable = value.substr(0, value.find('=') + 1);
        const bool chosen = tunables.starts_with(tunable) || tunables.find(":" + std::string(tunable)) != std::string_view::npos;
        if (!chosen) out.push_back({key, tunables.empty() ? std::string(value) : fmt::format("{}:{}", tunables, value)});
    }
    return out;
}

void prepare_engine_processes(bool software_only) {
    for (const auto& variable : engine_environment(software_only, g_getenv)) {
        g_setenv(variable.name.c_str(), variable.value.c_str(), TRUE);
    }
}

void return_free_memory() {
    malloc_trim(0);
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, +[](gpointer) -> gboolean {
        auto& heaps = engine_heaps();
        if (heaps.context == nullptr) return G_SOURCE_REMOVE;
        if (heaps.timer != 0) g_source_remove(heaps.timer);
        heaps.timer = g_timeout_add(kSettleMs, +[](gpointer) -> gboolean {
            auto& settled = engine_heaps();
            settled.timer = 0;
            if (settled.context != nullptr) trim_engine_heaps(settled.context);
            return G_SOURCE_REMOVE;
        }, nullptr);
        return G_SOURCE_REMOVE;
    }, nullptr, nullptr);
}

std::filesystem::path engine_extension_folder() {
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : program.parent_path() / web_extension::kFolder;
}

std::expected<void, std::string> load_engine_extension(WebKitWebContext* context, const std::filesystem::path& folder) {
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_regular_file(folder / web_extension::kModule, ec)) {
        const auto where = folder.empty() ? std::string("the program's folder") : folder.string();
        return std::unexpected(
            fmt::format("the web pages' memory helper is not in {}: their process keeps what it frees", where));
    }
    webkit_web_context_set_web_extensions_directory(context, folder.c_str());
    auto& heaps = engine_heaps();
    auto* slot = reinterpret_cast<gpointer*>(&heaps.context);
    if (heaps.context != nullptr) g_object_remove_weak_pointer(G_OBJECT(heaps.context), slot);
    heaps.context = context;
    g_object_add_weak_pointer(G_OBJECT(context), slot);
    return {};
}

void trim_engine_heaps(WebKitWebContext* context) {
    webkit_web_context_send_message_to_all_extensions(context, webkit_user_message_new(web_extension::kTrim, nullptr));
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
