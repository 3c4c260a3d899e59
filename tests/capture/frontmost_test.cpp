/*
 * Drives app_name_from_exe and frontmost_window against a fake desktop, with no real windows
 * involved. The stack fixture puts the caller's own bar in front of an editor and a browser; a
 * test then changes windows or the focus and checks which window is reported. The expected results
 * describe two routes: a focused window that qualifies is taken directly, otherwise the stack is
 * walked from the front. The walk is stricter than the focus route and gives up after a fixed
 * depth.
 */
#include "capture/frontmost.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_desktop.hpp"

namespace kavri::capture {
namespace {

using fakes::FakeDesktop;

TEST(AppNameFromExe, StripsFolderExeUnderscoresAndSpaces) {
    // One trailing .exe goes, in either case of letters, so setup.exe.exe keeps its first. A name
    // that is nothing but .exe stays whole, and a path ending in a slash gives an empty name.
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Apps\\My_App.EXE", "My App"}, {"/opt/setup.exe.exe", "setup.exe"}, {".exe", ".exe"},
        {"/usr/bin/gedit", "gedit"},        {"/usr/bin/", ""},                   {"  spaced  .exe", "spaced"},
        {"na\u00efve.exe", "na\u00efve"},   {"", ""},
    };
    for (auto [path, name] : cases) EXPECT_EQ(app_name_from_exe(path), name) << path;
}

// A stack where the program's own bar is in front: own pid 1.
std::shared_ptr<FakeDesktop> stack_with_bar() {
    // The order of the add_window calls is the stacking order, front first. The editor reference
    // is used up before window 30 is added.
    auto fake = std::make_shared<FakeDesktop>();
    fake->own = 1;
    fake->add_window(10, {0, 0, 400, 60}, 1).app = "kavri";
    auto& editor = fake->add_window(20, {0, 0, 800, 600}, 200);
    editor.exe = "/usr/bin/text_editor";
    editor.title = "notes.txt";
    fake->add_window(30, {0, 0, 800, 600}, 300).exe = "/usr/bin/browser";
    return fake;
}

TEST(FrontmostWindow, SkipsWhatIsNotAnApplicationWindow) {
    struct Case {
        const char* name;
        std::function<void(FakeDesktop&)> change;
        std::optional<std::uint32_t> expected_id;
    };
    // Window 20 is the answer when the focus gives nothing usable, and 30 is the answer once 20 is
    // ruled out as well.
    const Case cases[] = {
        {"own bar focused: the walk finds the window below it", [](FakeDesktop& d) { d.foreground_window = 10; }, 20},
        {"another app focused", [](FakeDesktop& d) { d.foreground_window = 30; }, 30},
        {"no foreground", [](FakeDesktop&) {}, 20},
        {"desktop focused", [](FakeDesktop& d) {
             d.add_window(40, {0, 0, 1920, 1080}, 400).traits.shell = true;
             d.foreground_window = 40;
         }, 20},
        {"minimised foreground", [](FakeDesktop& d) {
             d.find(30)->minimised = true;
             d.foreground_window = 30;
         }, 20},
        {"cloaked in the walk", [](FakeDesktop& d) { d.find(20)->traits.cloaked = true; }, 30},
        {"hidden in the walk", [](FakeDesktop& d) { d.find(20)->traits.visible = false; }, 30},
        {"empty frame", [](FakeDesktop& d) { d.find(20)->frame.width = 0; }, 30},
        {"unreadable pid", [](FakeDesktop& d) { d.find(20)->pid_error = "no _NET_WM_PID"; }, 30},
        {"untitled tool window skipped in the walk", [](FakeDesktop& d) {
             d.find(20)->traits.tool = true;
             d.find(20)->title = "";
         }, 30},
        {"titled tool window accepted", [](FakeDesktop& d) { d.find(20)->traits.tool = true; }, 20},
        {"click-through skipped in the walk", [](FakeDesktop& d) { d.find(20)->traits.click_through = true; }, 30},
        {"click-through accepted as the foreground", [](FakeDesktop& d) {
             d.find(20)->traits.click_through = true;
             d.foreground_window = 20;
         }, 20},
        {"nothing qualifies", [](FakeDesktop& d) {
             d.find(20)->minimised = true;
             d.find(30)->minimised = true;
         }, std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh stack, because its change edits the windows in place.
        auto fake = stack_with_bar();
        c.change(*fake);
        auto front = frontmost_window(*fake, 1);
        EXPECT_EQ(front ? std::optional(front->id) : std::nullopt, c.expected_id) << c.name;
    }
}

TEST(FrontmostWindow, DescribesTheWindowAndToleratesAnUnreadablePath) {
    auto fake = stack_with_bar();
    EXPECT_EQ(frontmost_window(*fake, 1), (FrontWindow{"text editor", "/usr/bin/text_editor", "notes.txt", 200, 20}));
    // The name is derived from the path, so both come back empty together, while title, pid and id
    // survive.
    fake->find(20)->exe_error = "permission denied";
    EXPECT_EQ(frontmost_window(*fake, 1), (FrontWindow{"", "", "notes.txt", 200, 20}));
}

TEST(FrontmostWindow, LooksAtMost4096WindowsDeep) {
    auto fake = std::make_shared<FakeDesktop>();
    // These 4096 windows all belong to pid 1, the caller's own, so the walk passes over each of
    // them and window 5000 sits at place 4097.
    for (platform::WindowHandle h = 1; h <= 4096; ++h) fake->add_window(h, {0, 0, 10, 10}, 1);
    fake->add_window(5000, {0, 0, 800, 600}, 7);
    EXPECT_EQ(frontmost_window(*fake, 1), std::nullopt);
    // Dropping the front window moves 5000 up to place 4096, the last one the walk still looks at.
    fake->windows_stack.erase(fake->windows_stack.begin());
    EXPECT_EQ(frontmost_window(*fake, 1)->id, 5000u);
}

}  // namespace
}  // namespace kavri::capture
