#pragma once

#include "core/runtime.hpp"
#include "core/session.hpp"
#include "auth/auth.hpp"
#include "interaction/gate.hpp"
#include "recording/recording.hpp"
#include "shell/app.hpp"
#include "shell/shortcuts.hpp"
#include "updates/pending.hpp"

namespace kavri::app {

// The managed states, created in this order at start-up and kept for the life of the process.
// The update state joins here as its module lands.
struct ManagedState {
    ManagedState(asio::any_io_executor executor, auth::AuthSetup auth_setup)
        : auth(std::move(executor), std::move(auth_setup)) {}

    SessionState session;
    interaction::OperationGate gate;
    auth::Auth auth;
    recording::Recording recording;
    updates::Pending pending;
};

// What commands and closures reach the program through: the shell (windows, events, posting),
// the managed states, the run time and the shortcut registrar.
struct Application {
    shell::App& shell;
    ManagedState& state;
    Runtime& runtime;
    shell::Shortcuts& shortcuts;

    // The Poster side, so that run_on_ui_thread(app, …) and ui(app, …) take an Application.
    bool post(shell::Task task) { return shell.post(std::move(task)); }
    bool is_ui_thread() const { return shell.is_ui_thread(); }
};

}  // namespace kavri::app
