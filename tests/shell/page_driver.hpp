#pragma once

// Drives pages of a real shell App from a test on the UI thread: spins the default GLib context
// and runs scripts in a page.
#include "shell/gtk_window.hpp"

#include <chrono>
#include <expected>
#include <string>
#include <thread>

namespace kavri_test {

template <class Pred>
inline bool spin_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// Runs `body` as an async function in the page; its value comes back as JSON text.
inline std::expected<std::string, std::string> js(WebKitWebView* view, const std::string& body) {
    struct Outcome {
        bool done = false;
        std::expected<std::string, std::string> value = std::unexpected(std::string("no answer"));
    } outcome;
    const std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})());";
    webkit_web_view_call_async_javascript_function(
        view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<Outcome*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value != nullptr) {
                char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : g_strdup("undefined");
                out->value = std::string(text);
                g_free(text);
                g_object_unref(value);
            } else {
                out->value = std::unexpected(std::string(error->message));
                g_error_free(error);
            }
            out->done = true;
        },
        &outcome);
    if (!spin_until([&] { return outcome.done; })) return std::unexpected(std::string("the script timed out"));
    return outcome.value;
}

}  // namespace kavri_test
