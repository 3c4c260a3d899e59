#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/painted_witness.hpp"
#include "capture/desktop.hpp"
#include "platform/input.hpp"
#include "platform/pointer.hpp"
#include "shell/shortcuts.hpp"

namespace kavri::app {

// The real facilities start-up works with, chosen by main.
struct Platform {
    platform::Input& input;
    platform::Pointer& pointer;
    capture::Desktop desktop;
    std::function<std::expected<std::unique_ptr<shell::Shortcuts>, std::string>(shell::ShortcutHandler)>
        open_shortcuts;
    // For the witness that writes a drawing's report once it is on the screen; none: unchecked.
    OpenScreenProbe open_screen_probe;
};

// The program's entry routine: the diagnostic switches, or the whole application until it exits.
int app_main(Platform& platform);

}  // namespace kavri::app
