/*
 * Checks how the shell decides between drawing on a GPU and in software, and how it sets the
 * engine up for either. The first two tests run on tables of cases: a made-up sysfs tree stands in
 * for the real one, and a map stands in for the process environment, so the machine's own hardware
 * and variables play no part. The last two need a display, so they start Xvfb and then GTK before
 * they make any WebKit object. They wait by turning the main loop, on which the signal callbacks
 * run.
 */
#include "fakes/xvfb.hpp"
#include "shell/page_driver.hpp"
#include "shell/rendering.hpp"
#include "web_extension/messages.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <initializer_list>
#include <map>
#include <string>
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
    // Made before the loop, so an empty node list still gives a class folder that exists and is
    // empty. That is a different case from the missing folder tested on its own.
    fs::create_directories(root / "class");
    for (const auto& node : nodes) {
        const auto device = root / "devices" / node.name;
        fs::create_directories(device);
        // An empty driver leaves out the link, so a lookup of device/driver finds nothing for this
        // node.
        if (!node.driver.empty()) {
            // Two nodes may share a driver, as card0 and renderD128 share i915, and
            // create_directories accepts a folder that is already there. The symlink calls throw
            // when the link exists, so node names must differ within one tree.
            fs::create_directories(root / "drivers" / node.driver);
            fs::create_directory_symlink(root / "drivers" / node.driver, device / "driver");
        }
        fs::create_directories(root / "class" / node.name);
        // The link targets are built from root, so root must be absolute: a relative target would
        // be resolved from the folder that holds the link.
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
    // One render node with a drawing driver is enough to rule software out: vgem on renderD128
    // beside amdgpu on renderD129 expects false. The Mesa value is looked at as text, so "1"
    // forces software although a GPU is there, while "0" and "on" leave the decision to the nodes.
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
    // The process id keeps test runs that share the temporary folder out of each other's trees.
    const fs::path base = fs::temp_directory_path() / fmt::format("kavri-drm-{}", getpid());
    int n = 0;
    for (const auto& c : cases) {
        // Every case gets a numbered folder of its own, so nodes left by the case before cannot
        // change the answer.
        const auto dir = drm_class(base / std::to_string(n++), c.nodes);
        EXPECT_EQ(kavri::shell::only_software_gl(dir, c.always_software), c.software) << c.what;
    }
    EXPECT_TRUE(kavri::shell::only_software_gl(base / "missing", "")) << "no sysfs folder";
    // With an error code, a failed clean-up does not throw and so does not fail the test.
    std::error_code ec;
    fs::remove_all(base, ec);
}

// The engine's processes read these when they start; a person's own value is never replaced, and
// glibc's tunables, one variable for many, gain ours beside theirs.
TEST(Rendering, EngineProcessesPaintOnTheProcessorOnlyWithSoftwareGl) {
    using Vars = std::map<std::string, std::string>;
    struct Case {
        std::string_view what;
        bool software;
        Vars present;
        Vars wanted;
    };
    const Vars all = {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"},
                      {"WEBKIT_SKIA_CPU_PAINTING_THREADS", "1"},
                      {"GLIBC_TUNABLES", "glibc.malloc.arena_max=2"},
                      {"LP_NUM_THREADS", "0"}};
    // Starts from the full set, takes out the names in gone, then writes the changes. The result
    // lists what the shell adds, not the final environment, so a variable that the person has set
    // is expected to be absent: but({}, {"LP_NUM_THREADS"}) leaves the other three.
    const auto but = [&](Vars change, std::initializer_list<std::string> gone = {}) {
        Vars out = all;
        for (const auto& name : gone) out.erase(name);
        for (auto& [name, value] : change) out[name] = value;
        return out;
    };
    const std::vector<Case> cases = {
        {"a GPU that renders", false, {}, {}},
        {"a GPU, with tunables of the person's own", false, {{"GLIBC_TUNABLES", "glibc.malloc.check=3"}}, {}},
        {"software GL only", true, {}, all},
        {"the person chose GPU painting", true, {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0"}},
         but({}, {"WEBKIT_SKIA_ENABLE_CPU_RENDERING"})},
        {"the person chose a number of painting threads", true, {{"WEBKIT_SKIA_CPU_PAINTING_THREADS", "4"}},
         but({}, {"WEBKIT_SKIA_CPU_PAINTING_THREADS"})},
        {"the person chose the rasteriser's threads", true, {{"LP_NUM_THREADS", "8"}}, but({}, {"LP_NUM_THREADS"})},
        {"other tunables of the person's", true, {{"GLIBC_TUNABLES", "glibc.malloc.check=3"}},
         but({{"GLIBC_TUNABLES", "glibc.malloc.check=3:glibc.malloc.arena_max=2"}})},
        {"the person's own arena bound, first", true, {{"GLIBC_TUNABLES", "glibc.malloc.arena_max=8"}},
         but({}, {"GLIBC_TUNABLES"})},
        {"the person's own arena bound, among others", true,
         {{"GLIBC_TUNABLES", "glibc.malloc.check=3:glibc.malloc.arena_max=8"}}, but({}, {"GLIBC_TUNABLES"})},
        {"a tunable whose name only ends like ours", true, {{"GLIBC_TUNABLES", "x.glibc.malloc.arena_max=8"}},
         but({{"GLIBC_TUNABLES", "x.glibc.malloc.arena_max=8:glibc.malloc.arena_max=2"}})},
        {"tunables set but empty", true, {{"GLIBC_TUNABLES", ""}}, all},
    };
    for (const auto& c : cases) {
        // Answers like getenv: null for an unset variable, an empty string for one that is set but
        // empty. The pointer leads into c.present, which outlives the call.
        const auto lookup = [&](const char* name) -> const char* {
            const auto found = c.present.find(name);
            return found == c.present.end() ? nullptr : found->second.c_str();
        };
        // A map makes the comparison independent of the order in which the variables are returned.
        Vars got;
        for (const auto& v : kavri::shell::engine_environment(c.software, lookup)) got[v.name] = v.value;
        EXPECT_EQ(got, c.wanted) << c.what;
    }
}

// The engine names the feature by a text; if it is renamed, pages drawn directly would go blank
// after a view transition again, so the name is checked against the engine in use.
TEST(Rendering, DrawingDirectlyTurnsCompositingAndViewTransitionsOff) {
    // The engine's settings read the display's font settings.
    kavri::fakes::Xvfb xvfb;
    ASSERT_TRUE(xvfb.ready()) << "Xvfb did not start";
    // The display must be up before GTK opens it. The check variant returns false on failure,
    // where gtk_init would end the whole test program.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    WebKitSettings* settings = webkit_settings_new();
    kavri::shell::draw_directly(settings);
    EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(settings), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    WebKitFeatureList* features = webkit_settings_get_all_features();
    // Without this count, the loop would check nothing and still pass when no feature carries the
    // name.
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

// The web process loads the extension from the folder it is given and gives its heap back on the
// program's word after an answer; from a folder without it, the pages load and run as before.
TEST(Rendering, WebProcessesTrimTheirHeapsAfterAnAnswerOnlyWithTheExtension) {
    kavri::fakes::Xvfb xvfb;
    ASSERT_TRUE(xvfb.ready()) << "Xvfb did not start";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    const auto empty = fs::temp_directory_path() / fmt::format("kavri-no-extension-{}", getpid());
    fs::create_directories(empty);
    const struct {
        const char* what;
        fs::path folder;
        bool loaded;
    } cases[] = {
        {"the folder built beside the program", KAVRI_WEB_EXTENSION_BUILT, true},
        {"a folder without the extension", empty, false},
    };
    for (const auto& c : cases) {
        WebKitWebContext* context = webkit_web_context_new();
        // Comes before the view is made, because a web process gets its extension folder when it
        // starts.
        const auto loaded = kavri::shell::load_engine_extension(context, c.folder);
        EXPECT_EQ(loaded.has_value(), c.loaded) << c.what;
        if (!loaded) {
            EXPECT_NE(loaded.error().find(c.folder.string()), std::string::npos) << c.what << ": " << loaded.error();
        }
        // The handler raises this from the main loop, on the test's own thread, so a plain int is
        // enough. It must outlive the context's signal handler, which holds its address.
        int trimmed = 0;
        g_signal_connect(context, "user-message-received",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitUserMessage* message, gpointer data) -> gboolean {
                             if (std::string_view(webkit_user_message_get_name(message)) !=
                                 kavri::web_extension::kTrimmed) {
                                 // FALSE lets other handlers see a message that is not the one
                                 // counted here; TRUE below marks it as handled.
                                 return FALSE;
                             }
                             ++*static_cast<int*>(data);
                             return TRUE;
                         }),
                         &trimmed);
        // A new widget has a floating reference. Sinking it makes the reference ours, to be given
        // back by the unref at the end of the loop.
        WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new_with_context(context)));
        bool finished = false;
        // The plus turns the lambda into a plain function pointer, which cannot capture, so the
        // flag travels through the data argument. WebKit also reports a failed load as finished,
        // which is why the page's text is checked afterwards.
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                             if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                         }),
                         &finished);
        webkit_web_view_load_html(view, "<p>drawn</p>", "about:blank");
        EXPECT_TRUE(kavri_test::spin_until([&] { return finished; })) << c.what << ": the page did not load";
        // The script's result comes back as JSON text, so the string carries its own quotes.
        EXPECT_EQ(kavri_test::js(view, "return document.body.textContent;").value_or("none"), "\"drawn\"") << c.what;
        if (c.loaded) {
            kavri::shell::return_free_memory();
            EXPECT_TRUE(kavri_test::spin_until([&] { return trimmed > 0; })) << c.what << ": no answer to the trim";
        }
        g_object_unref(view);
        g_object_unref(context);
    }
    fs::remove_all(empty);
}

}  // namespace
