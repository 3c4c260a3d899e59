#pragma once
// The recorder's commands in the table, and the recorder's window and event access through the
// running shell.
#include <map>
#include <memory>
#include <string>

#include "recording/host.hpp"
#include "shell/window.hpp"

namespace kavri::shell {
class App;
}

namespace kavri::app {

class CommandTable;

// Window operations and events through the shell once it is attached; before that no window
// exists and nothing is sent.
class RecorderShellLink final : public recording::WindowOps, public recording::PageEvents {
public:
    void attach(shell::App& app) { app_ = &app; }

    bool exists(std::string_view label) override;
    recording::Outcome move_to(std::string_view label, double x, double y) override;
    recording::Outcome apply(std::string_view label, recording::WindowOp op) override;
    void send_all(std::string_view event, std::string json_text) override;

private:
    template <class Op>
    recording::Outcome on_ui(std::string_view label, Op op);
    shell::App* app_ = nullptr;
    // UI thread only: a position asked for while the window was hidden, applied again once shown.
    std::map<std::string, shell::PhysicalPosition, std::less<>> pending_position_;
};

void add_recording_commands(CommandTable& table, recording::Host& host);

}  // namespace kavri::app
