// Local storage of our pages outlives the program: a second App on the same folders reads it back.
#include "fakes/xvfb.hpp"
#include "page_driver.hpp"
#include "shell/app.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace kavri_test {
kavri::assets::Store shell_pages();
}

namespace {

namespace fs = std::filesystem;
using kavri_test::js;
using kavri_test::spin_until;

// Starts an App with both of its folders under home and returns it once the main window's page has
// loaded. The result is null when the App cannot be created or started, so callers must check it.
std::unique_ptr<kavri::shell::App> start_app(const fs::path& home) {
    auto config = kavri::config::build_context(kavri_test::shell_pages());
    auto app = kavri::shell::App::create(
        {.config = std::move(*config), .data_dir = home / "data", .cache_dir = home / "cache", .invoke = {}, .setup = {}});
    EXPECT_TRUE(app) << (app ? "" : app.error());
    if (!app || !(*app)->start()) return nullptr;
    WebKitWebView* view = kavri::shell::web_view_of(*(*app)->window("main"));
    // Before the first load begins, the view is not loading either, so the URI must be there as
    // well for the page to count as loaded.
    EXPECT_TRUE(spin_until([&] { return webkit_web_view_get_uri(view) != nullptr && !webkit_web_view_is_loading(view); }));
    return std::move(*app);
}

TEST(Storage, LocalStorageSurvivesARestart) {
    kavri::fakes::Xvfb xvfb;
    ASSERT_TRUE(xvfb.ready());
    // Both runs use this same folder, which is what lets the second one find the first one's data.
    const fs::path home = fs::temp_directory_path() / fmt::format("kavri-storage-test-{}", getpid());
    {
        // The inner block destroys the first App before the second opens the same folders.
        auto app = start_app(home);
        ASSERT_TRUE(app);
        auto view = kavri::shell::web_view_of(*app->window("main"));
        ASSERT_EQ(js(view, "localStorage.setItem('step', 'three'); return localStorage.getItem('step');"), "\"three\"");
        // Storage reaches the disk shortly after a change; give it a moment before the restart.
        for (int i = 0; i < 20; ++i) spin_until([] { return false; }, std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(fs::exists(home / "data" / "webview"));
    {
        auto app = start_app(home);
        ASSERT_TRUE(app);
        auto view = kavri::shell::web_view_of(*app->window("main"));
        // Nothing was set in this run, so the value can only have come from the disk.
        EXPECT_EQ(js(view, "return localStorage.getItem('step');"), "\"three\"");
    }
    std::error_code ec;
    fs::remove_all(home, ec);
}

}  // namespace
