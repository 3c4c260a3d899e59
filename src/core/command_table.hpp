#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "shell/json_text.hpp"

namespace kavri::app {

class Runtime;

// A command's outcome: the JSON text written back (a record's own text, or a value's), or the
// error sentence.
using Answer = std::expected<shell::JsonText, std::string>;

// The arguments as the page sent them: normally an object.
using CommandPayload = nlohmann::json;

struct CommandCall {
    std::string name;
    std::string window;  // label of the calling window
    CommandPayload payload;
};

// Writes the page's answer; the table calls it at most once per call.
using ReplyFn = std::function<void(Answer)>;

// A synchronous handler: reads its arguments and answers at once, on the UI thread.
// Nothing (std::nullopt) means the command writes no answer at all (the process is restarting).
using SyncHandler = std::function<std::optional<Answer>(const CommandCall&)>;

// A task handler: a coroutine on the run time's workers, answered when it ends.
using TaskHandler = std::function<asio::awaitable<Answer>(CommandCall)>;

// A task whose first part runs inside dispatch, on the UI thread, before anything queued there
// meanwhile; it hands back the rest, a coroutine on the run time's workers. It is called once.
using TaskRest = std::function<asio::awaitable<Answer>()>;
using HeadedTaskHandler = std::function<TaskRest(CommandCall)>;

inline constexpr std::string_view kMainWindow = "main";

// Every page command reaches its handler through this one table.
class CommandTable {
public:
    explicit CommandTable(Runtime& runtime) : runtime_(runtime) {}

    // `windows`: the labels of the windows whose pages may call the command.
    void add_sync(std::string name, std::vector<std::string> windows, SyncHandler handler);
    void add_task(std::string name, std::vector<std::string> windows, TaskHandler handler);
    void add_headed_task(std::string name, std::vector<std::string> windows, HeadedTaskHandler handler);

    // UI thread. False when the name is none of the table's (the bridge then answers
    // "Command {} not found"); otherwise the call is answered once, now or when its task ends.
    bool dispatch(CommandCall call, ReplyFn reply);

    bool contains(std::string_view name) const { return commands_.contains(std::string(name)); }
    std::vector<std::string> names() const;

    // What the table holds of each command, by name: its kind and the windows that may call it.
    struct Shape {
        std::string name;
        bool task = false;
        std::vector<std::string> windows;
        friend bool operator==(const Shape&, const Shape&) = default;
    };
    std::vector<Shape> shapes() const;

private:
    struct Entry {
        std::vector<std::string> windows;
        SyncHandler sync;
        TaskHandler task;
        HeadedTaskHandler headed;
    };
    Runtime& runtime_;
    std::unordered_map<std::string, Entry> commands_;
};

std::string command_not_found(std::string_view name);
std::string command_not_allowed(std::string_view name);

// The windows whose pages call each command; a command no page calls belongs to "main".
std::vector<std::string> windows_for(std::string_view command);

}  // namespace kavri::app
