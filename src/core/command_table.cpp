/*
 * Holds the page commands by name and carries each call to its handler. dispatch finds the entry,
 * checks the calling window, then either runs a synchronous handler on the spot or spawns a
 * coroutine on the Runtime that answers when it ends. A OnceReply travels along each path and lets
 * at most one answer through. windows_for supplies the window lists by command name.
 */
#include "core/command_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/runtime.hpp"

namespace kavri::app {
namespace {

// A reply that can be written only once, whoever holds a copy.
class OnceReply {
public:
    explicit OnceReply(ReplyFn reply) : reply_(std::make_shared<ReplyFn>(std::move(reply))) {}
    void operator()(Answer answer) const {
        // The shared function is emptied before it is called, so a second call through any copy,
        // even one made from inside the reply, finds nothing to run.
        if (*reply_) std::exchange(*reply_, nullptr)(std::move(answer));
    }

private:
    std::shared_ptr<ReplyFn> reply_;
};

// The parameters are taken by value because the coroutine runs after dispatch has returned: its
// frame keeps the handler, with whatever it captured, and the call alive until the answer is
// written. An exception derived from std::exception becomes an error answer.
asio::awaitable<void> run_task(TaskHandler handler, CommandCall call, OnceReply reply) {
    Answer answer = std::unexpected(std::string("the command ended without an answer"));
    try {
        answer = co_await handler(std::move(call));
    } catch (const std::exception& e) {
        answer = std::unexpected(fmt::format("the command failed: {}", e.what()));
    }
    reply(std::move(answer));
}

// As run_task, for the second part of a headed task; rest stays in this frame while the coroutine
// it made is running.
asio::awaitable<void> run_rest(TaskRest rest, OnceReply reply) {
    Answer answer = std::unexpected(std::string("the command ended without an answer"));
    try {
        answer = co_await rest();
    } catch (const std::exception& e) {
        answer = std::unexpected(fmt::format("the command failed: {}", e.what()));
    }
    reply(std::move(answer));
}

}  // namespace

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string command_not_allowed(std::string_view name) {
    return fmt::format("Command {} is not allowed in this window.", name);
}

// Each add function fills one of the three handler slots and leaves the others empty, which is how
// dispatch tells the kinds apart. Adding a name again replaces its earlier entry.
void CommandTable::add_sync(std::string name, std::vector<std::string> windows, SyncHandler handler) {
    commands_[std::move(name)] = Entry{std::move(windows), std::move(handler), nullptr, nullptr};
}

void CommandTable::add_task(std::string name, std::vector<std::string> windows, TaskHandler handler) {
    commands_[std::move(name)] = Entry{std::move(windows), nullptr, std::move(handler), nullptr};
}

void CommandTable::add_headed_task(std::string name, std::vector<std::string> windows, HeadedTaskHandler handler) {
    commands_[std::move(name)] = Entry{std::move(windows), nullptr, nullptr, std::move(handler)};
}

// Sorted because the hash map's own order is unspecified and may change as commands are added.
std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> names;
    for (const auto& [name, entry] : commands_) names.push_back(name);
    std::ranges::sort(names);
    return names;
}

std::vector<CommandTable::Shape> CommandTable::shapes() const {
    std::vector<Shape> shapes;
    // Headed tasks count as tasks here, so the two kinds cannot be told apart in a Shape.
    for (const auto& [name, entry] : commands_) shapes.push_back({name, entry.task != nullptr || entry.headed != nullptr, entry.windows});
    std::ranges::sort(shapes, {}, &Shape::name);
    return shapes;
}

bool CommandTable::dispatch(CommandCall call, ReplyFn reply_fn) {
    // Exact bytes: no trimming, no case folding, no prefixes.
    const auto found = commands_.find(call.name);
    // The reply is not called in this case; the caller has to answer, so it must keep its own copy
    // of the function.
    if (found == commands_.end()) return false;
    OnceReply reply(std::move(reply_fn));
    const Entry& entry = found->second;
    // The window is checked before any handler runs. A refusal is an answer too, so the result is
    // true.
    if (std::ranges::find(entry.windows, call.window) == entry.windows.end()) {
        reply(std::unexpected(command_not_allowed(call.name)));
        return true;
    }
    if (entry.sync) {
        std::optional<Answer> answer;
        try {
            answer = entry.sync(call);
        } catch (const std::exception& e) {
            answer = std::unexpected(fmt::format("the command failed: {}", e.what()));
        }
        // An empty answer means the handler chose to write none; the call still counts as
        // dispatched.
        if (answer) reply(std::move(*answer));
        return true;
    }
    if (entry.headed) {
        TaskRest rest;
        try {
            // The first part runs right here, so its effects are in place when dispatch returns.
            // If it throws, the error is answered at once and nothing is spawned.
            rest = entry.headed(std::move(call));
        } catch (const std::exception& e) {
            reply(std::unexpected(fmt::format("the command failed: {}", e.what())));
            return true;
        }
        runtime_.spawn(run_rest(std::move(rest), std::move(reply)));
        return true;
    }
    // The handler is copied out of the table, while the call and the reply are moved into the
    // task.
    runtime_.spawn(run_task(entry.task, std::move(call), std::move(reply)));
    return true;
}

// Works by exclusion: a name on none of the lists falls to the main window. "ask" gives spotlight;
// "course_progress" gives spotlight and main; "recording_stop" gives recctl and main; "painted"
// gives overlay alone.
std::vector<std::string> windows_for(std::string_view command) {
    static constexpr std::array<std::string_view, 17> kBar = {
        "ask",          "step",          "check_attempt",  "course_outline",   "course_card",  "courses",
        "perform_plan", "preview_plan",  "ring_again",     "targets",          "dismiss",      "resize_spotlight",
        "drag_spotlight", "course_progress", "reset_progress", "mark_step_done", "show_library"};
    static constexpr std::array<std::string_view, 4> kRecordingControl = {
        "recording_status", "recording_stop", "recording_cancel", "recording_drag_control"};
    // The main page calls these besides the recorder's eight and the commands no page calls.
    static constexpr std::array<std::string_view, 2> kAlsoMain = {"course_progress", "reset_progress"};

    std::vector<std::string> windows;
    const auto in = [&](auto& list) { return std::ranges::find(list, command) != list.end(); };
    const bool bar = in(kBar);
    const bool overlay = command == "painted";
    const bool explore = command == "start_explore";
    if (bar) windows.emplace_back("spotlight");
    if (overlay) windows.emplace_back("overlay");
    if (explore) windows.emplace_back("spotlight");
    if (in(kRecordingControl)) windows.emplace_back("recctl");
    // Being on the recording control's list does not rule out main, so those four commands are
    // granted to both windows.
    if ((!bar && !overlay && !explore) || in(kAlsoMain)) windows.emplace_back(kMainWindow);
    return windows;
}

}  // namespace kavri::app
