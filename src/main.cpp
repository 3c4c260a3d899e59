// Start-up of the kavri program: the real platform facilities, then the application.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/app_main.hpp"
#include "platform/x11/capture.hpp"
#include "platform/x11/input.hpp"
#include "platform/x11/screen_probe.hpp"
#include "platform/x11/screens.hpp"
#include "platform/x11/windows.hpp"
#include "shell/rendering.hpp"
#include "shell/shortcuts.hpp"

int main() {
    using namespace kavri;
    // The web engine's processes inherit the environment; it is changed here, before any thread
    // of ours may read it.
    shell::prepare_engine_processes(shell::only_software_gl());
    platform::x11::X11Input input;
    platform::x11::X11Pointer pointer;
    capture::Desktop desktop{std::make_shared<platform::x11::X11Screens>(),
                             std::make_shared<platform::x11::X11Windows>(),
                             std::make_shared<platform::x11::X11Capture>()};
    auto open_screen_probe = [] { return platform::x11::X11ScreenProbe::open_own(); };
    app::Platform platform{input, pointer, desktop,
                           [](shell::ShortcutHandler handler) { return shell::open_x11_shortcuts(std::move(handler)); },
                           open_screen_probe};
    const int code = app::app_main(platform);
    // The web engine's exit handlers wait seconds for its page processes, which end by themselves
    // once this process is gone; nothing of ours is left to run.
    std::fflush(nullptr);
    std::_Exit(code);
}
