#pragma once

// Internal to the shell: the parts of App that the bridge, the schemes and the windows share.
#include "shell/app.hpp"
#include "shell/kept_events.hpp"
#include "shell/main_loop.hpp"
#include "shell/page_api.hpp"
#include "shell/web_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <vector>

namespace kavri::shell {

struct App::Impl {
    App* self = nullptr;
    AppOptions options;
    std::filesystem::path recordings_dir;
    // Shared so that a reply answered after the App has gone finds the loop closed, not freed.
    std::shared_ptr<MainLoop> loop = std::make_shared<MainLoop>();
    WebKitWebContext* context = nullptr;
    // Pages draw by the rendering policy chosen for this machine; a window that asks for the
    // engine's compositing (config::WindowConfig::composited) keeps it everywhere.
    WebKitSettings* direct_settings = nullptr;
    WebKitSettings* composited_settings = nullptr;
    // The first window's page loads at once; the others wait until its scripts have run (its
    // first message, or this timer gives up waiting): the pages share one web process, so the
    // engine's start goes to the page a person sees first, modules and first requests included.
    bool later_pages_loaded = false;
    guint later_pages_timer = 0;
    // Fixed once start() has run; read from any thread for emit_to's label check.
    std::vector<std::unique_ptr<WebWindow>> windows;
    std::atomic<bool> started{false};
    KeptEvents kept;
    // Shows the pause's notice in a dialog of its own when the first page does not take it.
    guint notice_dialog_timer = 0;
    std::atomic<int> exit_code{0};

    WebWindow* find(std::string_view label);
    // UI thread. Loads every page not yet asked for, in window order; once.
    void load_later_pages();
    // UI thread. Sends one event to one window's page, keeping it when it is a lasting one.
    void deliver(WebWindow& window, const std::string& event, const JsonText& payload);
    // UI thread. The first window's page was loaded again after its web process ended (see
    // restart_notice.cpp); and its page now listens for the notice.
    void first_page_reloaded(WebWindow& window, bool after_pause);
    void notice_listened();
    // UI thread. The pages ended after every pause (see restart_notice.cpp); and the user's
    // choice to load them all once more.
    void pages_gave_up();
    void load_pages_afresh();
    GtkWidget* gave_up_dialog = nullptr;
    GtkWidget* notice_dialog = nullptr;  // the pause's notice in a dialog of its own, while shown
    // UI thread. Answers one page message (see bridge.cpp).
    void on_message(WebWindow& window, WebKitScriptMessageReply* reply, JSCValue* value);
    // A size or a place that a page asks for its window, bounded to the desktop and the
    // window's minimum (see window_bounds.hpp).
    PhysicalSize page_size(WebWindow& window, PhysicalSize asked) const;
    PhysicalPosition page_position(WebWindow& window, PhysicalPosition asked) const;
    Answer run_builtin(WebWindow& caller, const std::string& command, const nlohmann::json& args);
};

// The two schemes, registered on the context.
void register_schemes(App::Impl& impl);

}  // namespace kavri::shell
