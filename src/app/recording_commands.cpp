/*
 * Connects the recorder to the page commands and to the shell's windows. The handlers read their
 * arguments, call the recorder and turn its result into an answer or an error text. In the other
 * direction, the recorder moves, shows and notifies windows through the link, which passes window
 * operations to the UI thread. The link shares one map between moving and showing, touched only
 * inside those operations, so it needs no lock. Before the shell is attached, operations fail and
 * events are dropped.
 */
#include "app/recording_commands.hpp"

#include <cmath>

#include "core/command_table.hpp"
#include "recording/control.hpp"
#include "recording/folder.hpp"
#include "recording/start.hpp"
#include "recording/stop.hpp"
#include "recording/take.hpp"
#include "shell/app.hpp"
#include "wire/args.hpp"

namespace kavri::app {
namespace {

constexpr const char* kUndeliverable = "runtime error: failed to send message to the webview";

Answer null_answer() { return nlohmann::json(nullptr); }

// Passes an error text on unchanged and encodes a success through the wire codec; handlers that
// return plain JSON or null do not use it.
template <class T>
Answer value_answer(const std::expected<T, std::string>& result) {
    if (!result) return std::unexpected(result.error());
    return shell::JsonText::of(*result);
}

void add_task(CommandTable& table, const char* name, TaskHandler handler) {
    table.add_task(name, windows_for(name), std::move(handler));
}

void add_sync(CommandTable& table, const char* name, SyncHandler handler) {
    table.add_sync(name, windows_for(name), std::move(handler));
}

}  // namespace

// Asks the configuration, not the open windows: a label can exist here and still have no window
// when an operation runs.
bool RecorderShellLink::exists(std::string_view label) {
    return app_ != nullptr && app_->config().window(label) != nullptr;
}

// On the UI thread the operation runs at once and its outcome is the answer; from elsewhere it
// is queued in call order, and only a failure to deliver it is reported.
template <class Op>
recording::Outcome RecorderShellLink::on_ui(std::string_view label, Op op) {
    // Without a shell there is no queue to post to, so the caller gets the same error as for a
    // failed post.
    if (app_ == nullptr) return std::unexpected(std::string(kUndeliverable));
    auto outcome = std::make_shared<recording::Outcome>();
    const bool inline_run = app_->is_ui_thread();
    // The label is copied because the caller's view may end before a queued operation runs. The
    // outcome is shared for the same reason: the operation can write it after this function has
    // returned.
    const bool posted = app_->post([app = app_, label = std::string(label), op = std::move(op), outcome] {
        shell::Window* window = app->window(label);
        *outcome = window != nullptr ? op(*window)
                                     : recording::Outcome(std::unexpected("no window labelled " + label));
    });
    if (!posted) return std::unexpected(std::string(kUndeliverable));
    // Off the UI thread the outcome may not be written yet, so reading it would race with the
    // operation; an empty success is returned instead, and a missing window goes unreported to
    // that caller.
    return inline_run ? *outcome : recording::Outcome{};
}

recording::Outcome RecorderShellLink::move_to(std::string_view label, double x, double y) {
    // Rejected before rounding, since converting NaN or infinity to an integer gives no defined
    // position.
    if (!std::isfinite(x) || !std::isfinite(y)) return std::unexpected(std::string("not a window position"));
    // The display list is in physical pixels, so the point is handed over as one.
    const shell::PhysicalPosition at{static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))};
    // The closure keeps a pointer to this link, which must outlive operations still queued on the
    // UI thread.
    return on_ui(label, [this, at](shell::Window& w) {
        auto moved = w.set_position(at);
        // GTK keeps a window that was shown once at its old place when it is shown again, so a
        // move made while hidden is repeated after the show.
        if (moved && !w.is_visible()) {
            // A later move while hidden overwrites the entry, so only the newest place is
            // repeated. For example, 100.6, 40.2 is rounded to 101, 40, set now, and set again
            // after the show.
            pending_position_[w.label()] = at;
        } else {
            // A move of a visible window, or one that failed, drops the remembered place, so that
            // the next show does not bring back an older one.
            pending_position_.erase(w.label());
        }
        return moved;
    });
}

recording::Outcome RecorderShellLink::apply(std::string_view label, recording::WindowOp op) {
    using recording::WindowOp;
    return on_ui(label, [this, op](shell::Window& w) -> recording::Outcome {
        switch (op) {
            case WindowOp::show: {
                auto shown = w.show();
                // If the show fails the entry stays for the next attempt. A failed repeat of the
                // move is ignored, because the window is already shown and that is what the caller
                // asked for.
                if (auto pending = pending_position_.find(w.label()); shown && pending != pending_position_.end()) {
                    (void)w.set_position(pending->second);
                    pending_position_.erase(pending);
                }
                return shown;
            }
            // Showing a window presents it, which also brings it back from the taskbar.
            case WindowOp::unminimize: return w.show();
            case WindowOp::hide: return w.hide();
            case WindowOp::focus: return w.focus();
            case WindowOp::always_on_top: return w.set_always_on_top(true);
            case WindowOp::start_dragging: return w.start_dragging();
        }
        return {};
    });
}

void RecorderShellLink::send_all(std::string_view event, std::string json_text) {
    if (app_ == nullptr) return;
    // Every configured window is tried, and a failure for one does not keep the event from the
    // rest.
    for (const auto& window : app_->config().windows) (void)app_->emit_text_to(window.label, event, json_text);
}

void add_recording_commands(CommandTable& table, recording::Host& host) {
    // The call is taken by value so that it lives in the coroutine across the wait. The arguments
    // are checked in order, and the recorder is not touched until all three are valid.
    add_task(table, "recording_start", [&host](CommandCall call) -> asio::awaitable<Answer> {
        const wire::Args args(call.name, call.payload);
        auto source = args.required<std::string>("source");
        if (!source) co_return std::unexpected(source.error());
        auto audio = args.required<bool>("audio");
        if (!audio) co_return std::unexpected(audio.error());
        auto clicks = args.required<bool>("clicks");
        if (!clicks) co_return std::unexpected(clicks.error());
        co_return value_answer(co_await recording::recording_start(host, std::move(*source), *audio, *clicks));
    });
    add_task(table, "recording_stop", [&host](CommandCall) -> asio::awaitable<Answer> {
        co_return value_answer(co_await recording::recording_stop(host));
    });
    add_task(table, "recording_cancel", [&host](CommandCall) -> asio::awaitable<Answer> {
        // Only success or failure reaches the page; a successful cancel answers null.
        auto cancelled = co_await recording::recording_cancel(host);
        if (!cancelled) co_return std::unexpected(cancelled.error());
        co_return null_answer();
    });
    add_task(table, "recording_thumbnail", [&host](CommandCall call) -> asio::awaitable<Answer> {
        const wire::Args args(call.name, call.payload);
        auto source = args.required<std::string>("source");
        if (!source) co_return std::unexpected(source.error());
        auto thumbnail = co_await recording::recording_thumbnail(host, std::move(*source));
        if (!thumbnail) co_return std::unexpected(thumbnail.error());
        co_return nlohmann::json(std::move(*thumbnail));
    });
    // Answered directly from the current recording state, without a coroutine.
    add_sync(table, "recording_status", [&host](const CommandCall&) -> std::optional<Answer> {
        return shell::JsonText::of(recording::recording_snapshot(host.recording));
    });
    // Runs synchronously, so the answer is given only after the recorder has accepted or refused
    // the path.
    add_sync(table, "recording_discard", [&host](const CommandCall& call) -> std::optional<Answer> {
        const wire::Args args(call.name, call.payload);
        auto path = args.required<std::string>("path");
        if (!path) return std::unexpected(path.error());
        auto discarded = recording::recording_discard(host, *path);
        if (!discarded) return std::unexpected(discarded.error());
        return null_answer();
    });
    add_sync(table, "recording_drag_control", [&host](const CommandCall&) -> std::optional<Answer> {
        auto dragged = recording::control_drag(host);
        if (!dragged) return std::unexpected(dragged.error());
        return null_answer();
    });
}

}  // namespace kavri::app
