// The page-to-native road: one script message per invocation, answered exactly once.
#include "shell/app_impl.hpp"
#include "wire/json.hpp"

#include <fmt/format.h>

namespace kavri::shell {
namespace {

using nlohmann::json;

// Holds the page's pending promise until the answer is delivered on the UI thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    PendingReply(PendingReply&& other) noexcept : reply(other.reply), context(other.context) {
        other.reply = nullptr;
        other.context = nullptr;
    }
    PendingReply(const PendingReply&) = delete;
    ~PendingReply() {
        if (reply != nullptr) webkit_script_message_reply_unref(reply);
        if (context != nullptr) g_object_unref(context);
    }
    void deliver(const std::string& text) {
        JSCValue* value = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }
};

// {"ok":<the answer's own text>} or {"error":"<sentence>"}: the answer's bytes reach the page as
// they were written.
std::string encode(const Answer& answer) {
    std::string out = answer ? "{\"ok\":" : "{\"error\":";
    if (answer) {
        out += answer->text();
    } else {
        wire::append_string(out, answer.error());
    }
    out += '}';
    return out;
}

int arg_int(const json& args, const char* key) {
    if (!args.is_object() || !args.contains(key) || !args[key].is_number()) return 0;
    const double v = args[key].get<double>();
    return v >= -1e9 && v <= 1e9 ? static_cast<int>(v) : 0;
}

constexpr const char* kOnlyOwnPages = "Commands are accepted only from Kavri's own pages.";

std::string token_prefix(const std::string& token) { return "{\"token\":\"" + token + "\","; }

bool arg_bool(const json& args, const char* key) {
    return args.is_object() && args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
}

std::string arg_text(const json& args, const char* key) {
    if (!args.is_object()) return {};
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void App::Impl::on_message(WebWindow& window, WebKitScriptMessageReply* raw_reply, JSCValue* value) {
    auto pending = std::make_shared<PendingReply>(raw_reply, jsc_value_get_context(value));
    auto send = [weak_loop = std::weak_ptr<MainLoop>(loop), pending](Answer answer) {
        auto text = encode(answer);
        if (auto alive = weak_loop.lock()) alive->post([pending, text = std::move(text)] { pending->deliver(text); });
    };
    const auto refuse = [&](std::string sentence) { Reply("", send).error(std::move(sentence)); };

    // Only our own pages, and only their top frame (which alone knows the token), may invoke.
    if (!jsc_value_is_string(value)) return refuse(kOnlyOwnPages);
    char* raw = jsc_value_to_string(value);
    const std::string text(raw);
    g_free(raw);
    // Depth-bounded: a page's message is outside input until its token has been checked.
    auto parsed = wire::parse_value(text);
    const bool own = window.shows_own_page() &&
                     (parsed ? parsed->is_object() && parsed->contains("token") && (*parsed)["token"].is_string() &&
                                   (*parsed)["token"].get<std::string>() == window.token()
                             // The page API writes the token first, so a message that does not read
                             // (a lone surrogate in its arguments) is still known to be ours.
                             : text.starts_with(token_prefix(window.token())));
    if (!own) return refuse(kOnlyOwnPages);
    if (!parsed) return refuse("Malformed invocation: the message is not valid JSON.");
    json message = std::move(*parsed);
    if (!message.contains("cmd") || !message["cmd"].is_string() || message["cmd"].get<std::string>().empty()) {
        return refuse("Malformed invocation: the command name is missing.");
    }
    std::string command = message["cmd"].get<std::string>();
    json args = message.contains("args") ? std::move(message["args"]) : json::object();
    Reply reply(command, send);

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
    try {
        options.invoke(Invocation{window.label(), command, std::move(args), std::move(reply)});
    } catch (const std::exception& e) {
        guard.error(fmt::format("Command {} failed: {}", command, e.what()));
    } catch (...) {
        guard.error(fmt::format("Command {} failed.", command));
    }
}

Answer App::Impl::run_builtin(WebWindow& caller, const std::string& command, const json& args) {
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
        if (!kept_payload) return json(nullptr);
        return JsonText::written(fmt::format("{{\"number\":{},\"payload\":{}}}", kept_payload->number, kept_payload->text));
    }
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
        WebWindow* window = target.empty() ? &caller : find(target);
        if (window == nullptr || !window->is_open()) {
            return std::unexpected(fmt::format("There is no window {}.", target));
        }
        std::expected<void, std::string> done;
        const std::string_view op = name.substr(7);
        const auto number = [&](const char* key) { return arg_int(args, key); };
        if (op == "show") done = window->show();
        else if (op == "hide") done = window->hide();
        else if (op == "set_focus") done = window->focus();
        else if (op == "start_dragging") done = window->start_dragging();
        else if (op == "set_size") done = window->set_size({number("width"), number("height")});
        else if (op == "set_position") done = window->set_position({number("x"), number("y")});
        else if (op == "set_always_on_top")
            done = window->set_always_on_top(arg_bool(args, "value"));
        else if (op == "set_ignore_cursor_events") done = window->set_ignore_cursor_events(arg_bool(args, "value"));
        else if (op == "set_visible_on_all_workspaces")
            done = window->set_visible_on_all_workspaces(arg_bool(args, "value"));
        else if (op == "is_visible") return json(window->is_visible());
        else if (op == "scale_factor") return json(window->scale_factor());
        else return std::unexpected(fmt::format("Command {} is not available in this shell.", command));
        if (!done) return std::unexpected(done.error());
        return json(nullptr);
    }
    return std::unexpected(fmt::format("Command {} is not available in this shell.", command));
}

}  // namespace kavri::shell
