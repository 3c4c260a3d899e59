/*
 * Opens, dismisses and toggles the bar, changing the session under its lock first and touching
 * shortcuts and windows after that. Opening, dismissing and beginning an interaction each reset
 * the interaction and then release the Explore shortcut, so a key armed for an earlier question
 * does not outlive it. Showing and hiding within an interaction go through check_context and leave
 * the session as it is.
 */
#include "windows/bar_state.hpp"

#include <fmt/format.h>

#include "windows/bar_window.hpp"
#include "windows/overlay_window.hpp"
#include "core/shortcut_handler.hpp"
#include "core/ui_thread.hpp"

namespace kavri::app {

void release_explore_shortcut(UiWindows& ui) {
    if (ui.shortcuts.is_registered(kExplainShortcut)) (void)ui.shortcuts.unregister(kExplainShortcut);
}

Outcome check_context(UiWindows& ui, std::uint64_t context_id) {
    auto snapshot = session_snapshot(ui.session, context_id);
    if (!snapshot) return std::unexpected(snapshot.error());
    return {};
}

Outcome ui_open_bar(UiWindows& ui) {
    auto opened = ui.session.with([](Session& session) {
        session.reset_interaction();
        session.bar_open = true;
    });
    if (!opened) return opened;
    release_explore_shortcut(ui);
    // A bar that could not be shown must not stay marked open, or the next toggle would dismiss it
    // instead of trying again. The generation moves on as well, so the context just started
    // expires with it.
    if (auto shown = show_spotlight(ui, true); !shown) {
        auto closed = ui.session.with([](Session& session) {
            ++session.generation;
            session.bar_open = false;
        });
        if (!closed) return closed;
        return shown;
    }
    (void)send_bar(ui, "focus-input");
    return {};
}

Outcome ui_dismiss_bar(UiWindows& ui) {
    auto dismissed = ui.session.with([](Session& session) {
        session.reset_interaction();
        session.bar_open = false;
    });
    if (!dismissed) return dismissed;
    // The session already reads as closed here, so if the hide below fails the next toggle opens
    // the bar.
    release_explore_shortcut(ui);
    (void)send_overlay(ui, "clear");
    (void)send_bar(ui, "interaction-dismissed");
    return hide_spotlight(ui);
}

void dismiss_logged(UiWindows& ui) {
    auto dismissed = run_on_ui_thread(ui.poster, [&ui](shell::Poster&) { return ui_dismiss_bar(ui); });
    if (!dismissed) {
        fmt::print(ui.errors, "dismiss: {}\n", dismissed.error());
        std::fflush(ui.errors);
    }
}

Outcome ui_toggle_bar(UiWindows& ui) {
    // A poisoned lock reads as a closed bar.
    const bool open = ui.session.with([](Session& session) { return session.bar_open; }).value_or(false);
    if (open) {
        dismiss_logged(ui);
        return {};
    }
    return ui_open_bar(ui);
}

std::expected<std::uint64_t, std::string> ui_begin_interaction(UiWindows& ui) {
    auto begun = ui.session.with([](Session& session) -> std::expected<std::uint64_t, std::string> {
        if (!session.bar_open) return std::unexpected(std::string("Open the bar before asking."));
        return session.reset_interaction();
    });
    if (!begun) return std::unexpected(begun.error());
    // Two results are nested: the outer one fails when the session cannot be reached, the inner
    // one when the bar is closed. Either way the shortcut stays registered.
    if (!*begun) return *begun;
    release_explore_shortcut(ui);
    return *begun;
}

Outcome ui_show_bar(UiWindows& ui, std::uint64_t context_id) {
    if (auto current = check_context(ui, context_id); !current) return current;
    return show_spotlight(ui, false);
}

Outcome ui_hide_bar(UiWindows& ui, std::uint64_t context_id) {
    if (auto current = check_context(ui, context_id); !current) return current;
    return hide_spotlight_for_capture(ui);
}

}  // namespace kavri::app
