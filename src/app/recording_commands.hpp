#pragma once
// The recorder's commands in the table, and the recorder's window and event access through the
// running shell.
#include <memory>
#include <string>

#include "recording/host.hpp"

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
};

void add_recording_commands(CommandTable& table, recording::Host& host);

}  // namespace kavri::app
