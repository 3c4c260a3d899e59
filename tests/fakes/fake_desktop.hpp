#pragma once
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/capture.hpp"
#include "platform/input.hpp"
#include "platform/pointer.hpp"
#include "platform/screens.hpp"
#include "platform/windows.hpp"

namespace kavri::fakes {

using platform::Result;
using Colour = std::array<std::uint8_t, 4>;

// One window of the fake stack. A fact whose error is set fails with that text.
struct FakeWindow {
    platform::WindowHandle handle = 0;
    std::uint32_t pid = 100;
    platform::WindowFrame frame{};
    bool minimised = false;
    std::string app = "Editor";
    std::string title = "Untitled";
    std::string exe = "/usr/bin/editor";
    platform::WindowTraits traits{.visible = true};
    bool listed = true;  // in the capture list
    Colour colour{200, 200, 200, 255};
    std::optional<std::string> pid_error, frame_error, minimised_error, app_error, title_error, exe_error, grab_error;
};

// A scripted desktop: several displays, a window stack front-most first, scripted failures,
// hooks that change the desktop after a given call, and a log of every input step in order.
class FakeDesktop final : public platform::Screens,
                          public platform::Windows,
                          public platform::Capture,
                          public platform::Input,
                          public platform::Pointer {
public:
    // --- the scene (change freely between calls; the facilities lock it) ---
    std::vector<platform::Display> displays_list;
    std::vector<FakeWindow> windows_stack;  // front-most first
    std::optional<std::string> displays_error, windows_error, stack_error;
    std::optional<platform::WindowHandle> foreground_window;
    std::uint32_t own = 1;
    std::map<std::uint32_t, Colour> display_colours;
    std::chrono::milliseconds grab_delay{0};
    std::optional<std::string> grab_error;
    // Paints grabs instead of the flat colours when set: (kind "display"/"window", id, w, h).
    std::function<platform::RgbaImage(std::string_view, std::uint32_t, std::uint32_t, std::uint32_t)> painter;
    std::optional<std::uint32_t> grab_size_override_w, grab_size_override_h;

    // input: an input step named here fails with the text ("open", "move_to", "move_by",
    // "click", "press", "release", "scroll", "type")
    std::map<std::string, std::string> input_failures;
    // fail a step only from its n-th call on (1-based)
    std::map<std::string, int> input_fail_from;
    bool escape = false;  // the user has pressed Escape
    platform::PointerState pointer{};
    std::optional<std::string> pointer_error;

    // The log of facility calls and input steps, in order ("list_windows", "move_to 10,20" …).
    std::vector<std::string> log;
    std::vector<std::string> input_log() const;  // only the input steps
    std::set<platform::MouseButton> held;         // buttons down now

    // Runs `change` right after the n-th call (1-based) of the named facility call
    // ("displays", "list_windows", "grab", "click", …).
    void after_call(std::string call, int n, std::function<void(FakeDesktop&)> change);

    FakeWindow& add_window(platform::WindowHandle handle, platform::WindowFrame frame, std::uint32_t pid = 100);
    platform::Display& add_display(std::uint32_t id, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                                   bool primary = false);
    FakeWindow* find(platform::WindowHandle handle);

    // platform::Screens
    Result<std::vector<platform::Display>> displays() override;
    // platform::Windows
    Result<std::vector<platform::WindowHandle>> list_windows() override;
    Result<std::vector<platform::WindowHandle>> stack() override;
    std::optional<platform::WindowHandle> foreground() override;
    Result<std::uint32_t> pid(platform::WindowHandle window) override;
    Result<platform::WindowFrame> frame(platform::WindowHandle window) override;
    Result<bool> minimised(platform::WindowHandle window) override;
    Result<std::string> app_name(platform::WindowHandle window) override;
    Result<std::string> title(platform::WindowHandle window) override;
    Result<std::string> exe_path(platform::WindowHandle window) override;
    platform::WindowTraits traits(platform::WindowHandle window) override;
    std::uint32_t own_pid() override { return own; }
    // platform::Capture
    Result<platform::RgbaImage> grab_display(const platform::Display& display) override;
    Result<platform::RgbaImage> grab_window(platform::WindowHandle window) override;
    // platform::Input
    Result<std::unique_ptr<platform::InputSession>> open() override;
    // platform::Pointer
    Result<platform::PointerState> read() override;

    int calls(const std::string& call) const;
    // Called by the fake input session.
    Result<void> input_step(const std::string& step, const std::string& entry);

    mutable std::recursive_mutex mutex;

private:
    void called(const std::string& call);
    std::map<std::string, int> counts_;
    std::multimap<std::pair<std::string, int>, std::function<void(FakeDesktop&)>> hooks_;
};

platform::RgbaImage flat_image(std::uint32_t w, std::uint32_t h, Colour colour);

}  // namespace kavri::fakes

#include "capture/desktop.hpp"

namespace kavri::fakes {

// The fake as the capture module's desktop.
inline capture::Desktop desktop_of(const std::shared_ptr<FakeDesktop>& fake) { return {fake, fake, fake}; }

}  // namespace kavri::fakes
