// The page-to-native road: one script message per invocation, answered exactly once.
#include "shell/app_impl.hpp"
#include "shell/window_bounds.hpp"
#include "wire/args.hpp"
#include "wire/json.hpp"
#include "wire/messages.hpp"

#include <fmt/format.h>

#include <cmath>

namespace kavri::shell {
namespace {

using nlohmann::json;

// Holds the page's pending promise until the answer is delivered on the UI thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    // Takes a reference of its own on both objects, since a command may answer long after
    // on_message has returned; the destructor gives them back.
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    // Leaves nulls behind, so that the destructor of the emptied object releases nothing and each
    // reference is given back once.
    PendingReply(PendingReply&& other) noexcept : reply(other.reply), context(other.context) {
        other.reply = nullptr;
        other.context = nullptr;
    }
    PendingReply(const PendingReply&) = delete;
    ~PendingReply() {
        if (reply != nullptr) webkit_script_message_reply_unref(reply);
        if (context != nullptr) g_object_unref(context);
    }
    // For the UI thread. The string is made in the context the message came from, and the local
    // reference to it is dropped once the reply has been given it.
    void deliver(const std::string& text) {
        JSCValue* value = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }
};

// {"ok":<the answer's own text>} or {"error":"<sentence>"}: the answer's bytes reach the page as
// they were written.
std::string encode(const Answer& answer) {
    // The answer's text is spliced in unparsed, so it must already be exactly one JSON value: a
    // null answer gives {"ok":null}. An error is a plain sentence and has to be written as a JSON
    // string first.
    std::string out = answer ? "{\"ok\":" : "{\"error\":";
    if (answer) {
        out += answer->text();
    } else {
        wire::append_string(out, answer.error());
    }
    out += '}';
    return out;
}

wire::Number number_of(const json& value) {
    wire::Number n;
    // Unsigned is asked first because is_number_integer() is true for unsigned values too. A
    // parsed 7 goes to u, -7 to i and 7.5 to f.
    if (value.is_number_unsigned()) {
        n.u = value.get<std::uint64_t>();
    } else if (value.is_number_integer()) {
        n.form = wire::Number::Form::negative;
        n.i = value.get<std::int64_t>();
    } else {
        n.form = wire::Number::Form::fraction;
        n.f = value.get<double>();
    }
    return n;
}

// A side or a coordinate of a page's window: a number within what X11 can place, in whole pixels.
std::expected<int, std::string> window_number(const wire::Args& read, const json& args, const char* key, int least) {
    auto value = read.required<double>(key);
    if (!value) return std::unexpected(value.error());
    // Rounded before the range is checked: with a least of 1, 0.6 becomes 1 and passes, while 0.4
    // becomes 0 and is refused.
    const double v = std::round(*value);
    // Written as a negated "within" so that NaN, which fails both comparisons, is refused too. The
    // check must come before the cast, as converting a double that int cannot hold is undefined.
    if (!(v >= least && v <= kMaxWindowCoordinate)) {
        return std::unexpected(read.refuse(
            key, wire::invalid_value(wire::describe_number(number_of(args[key])),
                                     fmt::format("a number of pixels from {} to {}", least, kMaxWindowCoordinate))));
    }
    return static_cast<int>(v);
}

// The command's name in an invocation's text, from the page API's fixed start
// {"token":"…","cmd":"…"; empty when it does not read so.
std::string command_in(std::string_view text, std::string_view prefix) {
    constexpr std::string_view key = "\"cmd\":";
    if (!text.starts_with(prefix) || !text.substr(prefix.size()).starts_with(key)) return {};
    // At most 512 bytes are searched, so an oversized message costs little here; a name that does
    // not close within them comes out empty.
    const std::string_view rest = text.substr(prefix.size() + key.size(), 512);
    for (std::size_t i = 1; i < rest.size(); ++i) {
        // The character after a backslash is stepped over, so an escaped quote does not end the
        // name.
        if (rest[i] == '\\') {
            ++i;
        } else if (rest[i] == '"') {
            // The piece up to the closing quote is parsed as a JSON string, which resolves its
            // escapes: for "app|name" the quote is found at i = 9 and ten bytes are parsed. A
            // piece that does not start with a quote fails to parse or is no string, and gives an
            // empty name.
            auto name = wire::parse_value(rest.substr(0, i + 1));
            return name && name->is_string() ? name->get<std::string>() : std::string();
        }
    }
    return {};
}

constexpr const char* kOnlyOwnPages = "Commands are accepted only from Kavri's own pages.";

// Compared byte by byte with a message's start, so it must match what the page API writes, without
// spaces. The token goes in unescaped and must hold nothing that JSON would escape.
std::string token_prefix(const std::string& token) { return "{\"token\":\"" + token + "\","; }

// A missing value, one of another type and args that are no object all read as false, so
// set_always_on_top without a value turns it off.
bool arg_bool(const json& args, const char* key) {
    return args.is_object() && args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
}

// Gives an empty string for anything but a string under that key; callers take empty as "not
// given".
std::string arg_text(const json& args, const char* key) {
    if (!args.is_object()) return {};
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Checks the sender, then the message's form, then hands the command to run_builtin or to the
// program's handler. Each way out answers through a Reply, whose last copy answers with an error
// if nothing else did.
void App::Impl::on_message(WebWindow& window, WebKitScriptMessageReply* raw_reply, JSCValue* value) {
    auto pending = std::make_shared<PendingReply>(raw_reply, jsc_value_get_context(value));
    // Holds the loop weakly, so an unanswered command does not keep it alive; once it is closed or
    // gone, the answer is dropped. The pending reply is shared because std::function needs a
    // copyable target and PendingReply cannot be copied.
    auto send = [weak_loop = std::weak_ptr<MainLoop>(loop), pending](Answer answer) {
        auto text = encode(answer);
        if (auto alive = weak_loop.lock()) alive->post([pending, text = std::move(text)] { pending->deliver(text); });
    };
    const auto refuse = [&](std::string sentence) { Reply("", send).error(std::move(sentence)); };

    // Only our own pages, and only their top frame (which alone knows the token), may invoke.
    if (!jsc_value_is_string(value)) return refuse(kOnlyOwnPages);
    // The returned string belongs to the caller, so it is copied and freed before any of the
    // returns below.
    char* raw = jsc_value_to_string(value);
    const std::string text(raw);
    g_free(raw);
    // Bounded before it is parsed: an oversized message would hold every page's commands.
    if (text.size() > kMaxMessageBytes) {
        // Without parsing, the sender is judged by the message's start alone. Others get the same
        // sentence as for a small message and learn nothing of the limit.
        if (!window.shows_own_page() || !text.starts_with(token_prefix(window.token()))) return refuse(kOnlyOwnPages);
        return refuse(fmt::format("invalid args `args` for command `{}`: {}", command_in(text, token_prefix(window.token())),
                                  wire::invalid_length(text.size(), fmt::format("a message of at most {} bytes",
                                                                                kMaxMessageBytes))));
    }
    // Depth-bounded: a page's message is outside input until its token has been checked.
    auto parsed = wire::parse_value(text);
    const bool own = window.shows_own_page() &&
                     (parsed ? parsed->is_object() && parsed->contains("token") && (*parsed)["token"].is_string() &&
                                   (*parsed)["token"].get<std::string>() == window.token()
                             // The page API writes the token first, so a message that does not read
                             // (a lone surrogate in its arguments) is still known to be ours.
                             : text.starts_with(token_prefix(window.token())));
    if (!own) return refuse(kOnlyOwnPages);
    // Told only after the sender check, so that other pages hear nothing about how their message
    // was read.
    if (!parsed) return refuse("Malformed invocation: the message is not valid JSON.");
    json message = std::move(*parsed);
    if (!message.contains("cmd") || !message["cmd"].is_string() || message["cmd"].get<std::string>().empty()) {
        return refuse("Malformed invocation: the command name is missing.");
    }
    std::string command = message["cmd"].get<std::string>();
    // Only missing args become an empty object; a null or a list is passed on as sent, which is
    // why the argument helpers test is_object() themselves.
    json args = message.contains("args") ? std::move(message["args"]) : json::object();
    Reply reply(command, send);

    // Built-in names are settled here and never reach the program's handler, even when they are
    // refused or unknown.
    if (config::is_builtin_command(command)) {
        if (!options.config.capability.allows(command, window.label(), true)) {
            reply.error(fmt::format("Command {} is not allowed.", command));
            return;
        }
        reply.answer(run_builtin(window, command, args));
        return;
    }
    if (!options.invoke) {
        reply.error(fmt::format("Command {} not found", command));
        return;
    }
    // An exception must not unwind into GTK; the page then gets an error instead of a crash.
    const Reply guard = reply;
    // The handler takes `reply` by move, so the catch blocks answer through the copy. If the
    // handler had already answered before it threw, that answer stands and the error is ignored.
    try {
        options.invoke(Invocation{window.label(), command, std::move(args), std::move(reply)});
    } catch (const std::exception& e) {
        guard.error(fmt::format("Command {} failed: {}", command, e.what()));
    } catch (...) {
        guard.error(fmt::format("Command {} failed.", command));
    }
}

// The configured minimum is scaled to physical pixels: 300 by 200 at scale 1.5 becomes 450 by 300.
// A window without one gets 1 by 1. When the desktop's area is not known, the size goes through as
// asked.
PhysicalSize App::Impl::page_size(WebWindow& window, PhysicalSize asked) const {
    const double scale = window.scale_factor();
    PhysicalSize minimum{1, 1};
    for (const auto& config : options.config.windows) {
        if (config.label == window.label() && config.min_size) {
            minimum = {static_cast<int>(std::lround(config.min_size->width * scale)),
                       static_cast<int>(std::lround(config.min_size->height * scale))};
        }
    }
    const auto desktop = desktop_area(scale);
    return desktop ? bounded_size(asked, *desktop, minimum) : asked;
}

// Bounded with the size the window reports now, so a page that changes both should ask for the
// size first.
PhysicalPosition App::Impl::page_position(WebWindow& window, PhysicalPosition asked) const {
    const auto desktop = desktop_area(window.scale_factor());
    return desktop ? bounded_position(asked, window.size(), *desktop) : asked;
}

Answer App::Impl::run_builtin(WebWindow& caller, const std::string& command, const json& args) {
    // Needs a command that starts with the built-in prefix, which on_message has checked. The view
    // points into `command` and lasts only as long as it.
    const std::string_view name = std::string_view(command).substr(config::builtin_prefix.size());
    const auto& cfg = options.config;
    if (name == "app|version") return cfg.version;
    if (name == "app|name") return cfg.product_name;
    if (name == "app|identifier") return cfg.identifier;

    if (name == "event|listen") {
        const std::string event = arg_text(args, "event");
        if (event.empty()) return std::unexpected(std::string("An event name is needed to listen."));
        if (event == kPagesRestartedEvent && !windows.empty() && &caller == windows.front().get()) notice_listened();
        // The latest payload of a lasting event that this window was sent, for the new handler.
        auto kept_payload = kept.latest(caller.label(), event);
        // A bare null means nothing is kept; a kept payload that is itself null still comes
        // wrapped, as in {"number":3,"payload":null}.
        if (!kept_payload) return json(nullptr);
        return JsonText::written(fmt::format("{{\"number\":{},\"payload\":{}}}", kept_payload->number, kept_payload->text));
    }
    // Listening records no handler on this side, so there is nothing to take back.
    if (name == "event|unlisten") return json(nullptr);
    if (name == "event|emit" || name == "event|emit_to") {
        const std::string event = arg_text(args, "event");
        if (event.empty()) return std::unexpected(std::string("An event name is needed to emit."));
        const json payload = args.is_object() && args.contains("payload") ? args["payload"] : json(nullptr);
        if (name == "event|emit") {
            self->emit(event, payload);
        } else {
            self->emit_to(arg_text(args, "target"), event, payload);
        }
        return json(nullptr);
    }

    if (name.starts_with("window|")) {
        const std::string target = arg_text(args, "label");
        // An empty label means the calling window. The list of windows stays fixed after the
        // start, so a window that is found may be closed already and is_open() is asked as well.
        WebWindow* window = target.empty() ? &caller : find(target);
        if (window == nullptr || !window->is_open()) {
            return std::unexpected(fmt::format("There is no window {}.", target));
        }
        std::expected<void, std::string> done;
        // Skips the seven characters of "window|", so "window|show" leaves "show".
        const std::string_view op = name.substr(7);
        const wire::Args read(command, args);
        if (op == "show") done = window->show();
        else if (op == "hide") done = window->hide();
        else if (op == "set_focus") done = window->focus();
        else if (op == "start_dragging") done = window->start_dragging();
        else if (op == "set_size") {
            // Both sides are read before the window is touched, so a bad height leaves the width
            // unchanged too.
            auto width = window_number(read, args, "width", 1);
            if (!width) return std::unexpected(width.error());
            auto height = window_number(read, args, "height", 1);
            if (!height) return std::unexpected(height.error());
            done = window->set_size(page_size(*window, {*width, *height}));
        } else if (op == "set_position") {
            // Unlike a side, a coordinate may be negative.
            auto x = window_number(read, args, "x", -kMaxWindowCoordinate);
            if (!x) return std::unexpected(x.error());
            auto y = window_number(read, args, "y", -kMaxWindowCoordinate);
            if (!y) return std::unexpected(y.error());
            done = window->set_position(page_position(*window, {*x, *y}));
        }
        else if (op == "set_always_on_top")
            done = window->set_always_on_top(arg_bool(args, "value"));
        else if (op == "set_ignore_cursor_events") done = window->set_ignore_cursor_events(arg_bool(args, "value"));
        else if (op == "set_visible_on_all_workspaces")
            done = window->set_visible_on_all_workspaces(arg_bool(args, "value"));
        else if (op == "is_visible") return json(window->is_visible());
        else if (op == "scale_factor") return json(window->scale_factor());
        else return std::unexpected(fmt::format("Command {} is not available in this shell.", command));
        // Reached only by the operations that set `done`; the queries above have returned their
        // value.
        if (!done) return std::unexpected(done.error());
        return json(nullptr);
    }
    return std::unexpected(fmt::format("Command {} is not available in this shell.", command));
}

}  // namespace kavri::shell
