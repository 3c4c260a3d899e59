/*
 * Registers the bar's commands and translates between their arguments and the closures that work
 * on the windows. A handler reads its arguments first and returns the error of one that does not
 * fit, then does its work, and replies with JSON null on success. The two commands that concern an
 * observation, start_explore and ring_again, also have to enter the operation gate before they
 * reach a closure.
 */
#include "windows/bar_commands.hpp"

#include <fmt/format.h>

#include "windows/answer_closures.hpp"
#include "windows/bar_state.hpp"
#include "windows/bar_window.hpp"
#include "core/command_table.hpp"
#include "windows/explore_closures.hpp"
#include "windows/overlay_window.hpp"
#include "core/ui_thread.hpp"
#include "wire/args.hpp"

namespace kavri::app {
namespace {

using Handler = std::function<Answer(const wire::Args&)>;

// The wrapper returns a filled optional on every call, so a command registered here replies at
// once, with either a value or an error.
void add(CommandTable& table, const char* name, Handler handler) {
    table.add_sync(name, windows_for(name), [handler = std::move(handler)](const CommandCall& call) -> std::optional<Answer> {
        return handler(wire::Args(call.name, call.payload));
    });
}

Answer null_or(const Outcome& outcome) {
    if (!outcome) return std::unexpected(outcome.error());
    return nlohmann::json(nullptr);
}

template <class Closure>
auto on_ui(UiWindows& ui, Closure closure) {
    return run_on_ui_thread(ui.poster, [&ui, closure = std::move(closure)](shell::Poster&) { return closure(ui); });
}

Answer open_spotlight(UiWindows& ui, const wire::Args& args) {
    auto course = args.optional<std::string>("courseId");
    if (!course) return std::unexpected(course.error());
    // The main window is hidden before the bar is looked for, so it is hidden even if there is no
    // bar or the bar fails to open. Both cases still answer null; the failure to open is only
    // logged.
    if (shell::Window* main = ui.window(kMainWindow)) (void)main->hide();
    if (!ui.has(kBarLabel)) return nlohmann::json(nullptr);
    if (auto opened = on_ui(ui, [](UiWindows& u) { return ui_open_bar(u); }); !opened) {
        fmt::print(ui.errors, "spotlight: {}\n", opened.error());
        std::fflush(ui.errors);
        return nlohmann::json(nullptr);
    }
    // Sent only once the bar has opened. The outer dereference opens the read result, the inner
    // one the optional id; encoding it as JSON escapes any quotes in it.
    if (*course) (void)send_bar(ui, "start-course", json_text(nlohmann::json(**course)));
    return nlohmann::json(nullptr);
}

Answer show_library(UiWindows& ui) {
    dismiss_logged(ui);
    if (shell::Window* main = ui.window(kMainWindow)) {
        (void)main->show();
        (void)main->focus();
    }
    return nlohmann::json(nullptr);
}

Answer start_explore(UiWindows& ui, interaction::OperationGate& gate, const wire::Args& args) {
    auto scope = args.required<wire::Target>("scope");
    if (!scope) return std::unexpected(scope.error());
    auto request_id = args.required<std::string>("requestId");
    if (!request_id) return std::unexpected(request_id.error());
    // Entered after the arguments are read, so a malformed call never takes the gate. The result
    // stays in scope until the return and so spans both closures below.
    auto entered = gate.try_enter();
    if (!entered) return std::unexpected(entered.error());
    // The length counts bytes: 1 to 128 pass, 129 is refused.
    if (request_id->empty() || request_id->size() > 128) return std::unexpected(std::string("Invalid Explore request."));
    auto context = on_ui(ui, [](UiWindows& u) { return ui_begin_interaction(u); });
    if (!context) return std::unexpected(context.error());
    const ExploreRequest request{*request_id, *scope, *context};
    auto armed = on_ui(ui, [&request, id = *context](UiWindows& u) { return ui_arm_explore(u, request, id); });
    // A failed arming must not leave the shortcut held. The interaction begun above is not undone.
    if (!armed) release_explore_shortcut(ui);
    return null_or(armed);
}

Answer ring_again(UiWindows& ui, interaction::OperationGate& gate, const wire::Args& args) {
    auto context_id = args.required<std::uint64_t>("contextId");
    if (!context_id) return std::unexpected(context_id.error());
    auto entered = gate.try_enter();
    if (!entered) return std::unexpected(entered.error());
    return null_or(on_ui(ui, [id = *context_id](UiWindows& u) { return ui_ring_again(u, id); }));
}

}  // namespace

// The handlers keep references to ui and gate, so both must outlive the table's use of them.
void add_bar_commands(CommandTable& table, UiWindows& ui, interaction::OperationGate& gate) {
    add(table, "open_spotlight", [&ui](const wire::Args& args) { return open_spotlight(ui, args); });
    add(table, "dismiss", [&ui](const wire::Args&) -> Answer {
        dismiss_logged(ui);
        return nlohmann::json(nullptr);
    });
    add(table, "show_library", [&ui](const wire::Args&) { return show_library(ui); });
    add(table, "resize_spotlight", [&ui](const wire::Args& args) -> Answer {
        auto width = args.required<double>("width");
        if (!width) return std::unexpected(width.error());
        auto height = args.required<double>("height");
        if (!height) return std::unexpected(height.error());
        // Told that the page has drawn at the size it has, the bar shows it; the size stays.
        auto drawn = args.optional<bool>("drawn");
        if (!drawn) return std::unexpected(drawn.error());
        // A call with drawn set must still give width and height, but their values are not used.
        // Without it, or with false, opaque is not read and the bar is resized.
        if (drawn->value_or(false)) {
            auto opaque = args.optional<std::vector<double>>("opaque");
            if (!opaque) return std::unexpected(opaque.error());
            return null_or(spotlight_drawn(ui, *opaque));
        }
        return null_or(resize_spotlight(ui, *width, *height));
    });
    add(table, "drag_spotlight", [&ui](const wire::Args&) { return null_or(drag_spotlight(ui)); });
    add(table, "start_explore", [&ui, &gate](const wire::Args& args) { return start_explore(ui, gate, args); });
    add(table, "ring_again", [&ui, &gate](const wire::Args& args) { return ring_again(ui, gate, args); });
}

}  // namespace kavri::app
