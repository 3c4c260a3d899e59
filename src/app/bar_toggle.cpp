/*
 * Opens, dismisses and toggles the bar by changing the session first and the windows second. Both
 * open and dismiss reset the interaction under the session's lock, release the explore shortcut,
 * then show or hide the spotlight window. Toggle picks between them from the session's bar_open
 * flag, not from the window itself.
 */
#include "app/bar_toggle.hpp"

#include "app/shortcut_handler.hpp"
#include "app/ui_thread.hpp"

namespace kavri::app {

void release_explore_shortcut(Application& app) {
    if (app.shortcuts.is_registered(kExplainShortcut)) (void)app.shortcuts.unregister(kExplainShortcut);
}

std::expected<void, std::string> ui_open_bar(Application& app) {
    auto opened = app.state.session.with([](Session& session) {
        session.reset_interaction();
        session.bar_open = true;
    });
    if (!opened) return opened;
    release_explore_shortcut(app);
    shell::Window* bar = app.shell.window("spotlight");
    auto shown = bar != nullptr ? bar->show() : std::expected<void, std::string>(std::unexpected("no spotlight"));
    if (!shown) {
        // Undoes the open mark when the window is missing or cannot be shown, so the next toggle
        // tries to open again instead of dismissing. The generation moves on a second time, which
        // expires the context of the failed opening too.
        auto closed = app.state.session.with([](Session& session) {
            ++session.generation;
            session.bar_open = false;
        });
        if (!closed) return closed;
        return shown;
    }
    (void)app.shell.emit_to("spotlight", "focus-input", nullptr);
    return {};
}

std::expected<void, std::string> ui_dismiss_bar(Application& app) {
    auto dismissed = app.state.session.with([](Session& session) {
        session.reset_interaction();
        session.bar_open = false;
    });
    if (!dismissed) return dismissed;
    release_explore_shortcut(app);
    (void)app.shell.emit_to("overlay", "clear", nullptr);
    (void)app.shell.emit_to("spotlight", "interaction-dismissed", nullptr);
    shell::Window* bar = app.shell.window("spotlight");
    if (bar == nullptr) return std::unexpected(std::string("no spotlight"));
    return bar->hide();
}

std::expected<void, std::string> ui_toggle_bar(Application& app) {
    // A poisoned lock counts as a closed bar.
    const bool open = app.state.session.with([](Session& session) { return session.bar_open; }).value_or(false);
    if (open) {
        run_on_ui_thread_logged(app, "dismiss: ", [](Application& a) { return ui_dismiss_bar(a); });
        return {};
    }
    return ui_open_bar(app);
}

}  // namespace kavri::app
