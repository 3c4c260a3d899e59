// Loaded by the web engine into each of its web processes. The pages' drawing there runs on the
// engine's threads, and glibc keeps what they free in those threads' arenas: after each redraw of
// a window at a new size, an arena holds megabytes more, free but not given back. On the
// program's word, once a question's answer has settled, this gives that memory back. It does
// nothing else, and nothing of it is reachable from the pages.
#include "web_extension/messages.hpp"

#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>

namespace {

struct Trims {
    WebKitWebExtension* extension = nullptr;
    bool running = false;
    bool again = false;  // asked again while trimming: what was freed since is given back too
};

void trim(Trims& trims);

void trimmed(GObject*, GAsyncResult*, gpointer data) {
    auto& trims = *static_cast<Trims*>(data);
    trims.running = false;
    webkit_web_extension_send_message_to_context(
        trims.extension, webkit_user_message_new(kavri::web_extension::kTrimmed, nullptr), nullptr, nullptr, nullptr);
    if (trims.again) {
        trims.again = false;
        trim(trims);
    }
}

// On a worker thread, off the page's main thread: walking the arenas takes a few milliseconds.
void trim(Trims& trims) {
    trims.running = true;
    GTask* task = g_task_new(nullptr, nullptr, trimmed, &trims);
    g_task_run_in_thread(task, [](GTask* done, gpointer, gpointer, GCancellable*) {
        malloc_trim(0);
        g_task_return_boolean(done, TRUE);
    });
    g_object_unref(task);
}

gboolean on_message(WebKitWebExtension*, WebKitUserMessage* message, gpointer data) {
    if (std::strcmp(webkit_user_message_get_name(message), kavri::web_extension::kTrim) != 0) return FALSE;
    auto& trims = *static_cast<Trims*>(data);
    if (trims.running) {
        trims.again = true;
    } else {
        trim(trims);
    }
    return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    static Trims trims;
    trims.extension = extension;
    g_signal_connect(extension, "user-message-received", G_CALLBACK(on_message), &trims);
}
