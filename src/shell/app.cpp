/*
 * Builds the GTK and WebKit side of the program and runs its event loop. create() prepares the web
 * context, settings and icon that the windows share; start() makes the windows, wires their hooks
 * and then calls the setup hook; run() starts if needed and stays in the loop until exit() stores
 * a code and quits it. Events are posted to the loop, where deliver() notes each payload and
 * passes it to a window.
 */
#include "shell/app.hpp"

#include "shell/app_impl.hpp"
#include "shell/rendering.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace kavri::shell {
namespace {

// How long the other pages wait at most for the first one to load.
constexpr guint kLaterPagesWaitMs = 3000;

// The plain way out, now that closing a window keeps the program running.
void quit_on_ctrl_q(WebWindow& window, App::Impl& impl) {
    GtkAccelGroup* accels = gtk_accel_group_new();
    // GTK takes a plain C callback, so the lambda captures nothing and gets the Impl through the
    // data pointer; the Impl must therefore outlive the window. TRUE marks the key press as
    // handled.
    GClosure* quit = g_cclosure_new(G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) -> gboolean {
                                        static_cast<App::Impl*>(data)->self->exit(0);
                                        return TRUE;
                                    }),
                                    &impl, nullptr);
    gtk_accel_group_connect(accels, GDK_KEY_q, GDK_CONTROL_MASK, static_cast<GtkAccelFlags>(0), quit);
    gtk_window_add_accel_group(window.gtk(), accels);
    // The window holds its own reference to the group, so dropping ours leaves the shortcut
    // working for as long as the window lives.
    g_object_unref(accels);
}

}  // namespace

WebWindow* App::Impl::find(std::string_view label) {
    // Pairs with the release store in start(): a thread that reads true also sees the finished
    // window list, which start() no longer grows. Until then each label counts as unknown, so the
    // list is never searched while it is being filled.
    if (!started.load(std::memory_order_acquire)) return nullptr;
    for (auto& window : windows) {
        if (window->label() == label) return window.get();
    }
    return nullptr;
}

// The back pointer stays valid because an App can be neither copied nor moved.
App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->self = this; }

void App::Impl::load_later_pages() {
    // Both the first page's start and the timer lead here; whichever comes second finds the flag
    // set and does nothing.
    if (later_pages_loaded) return;
    later_pages_loaded = true;
    if (later_pages_timer != 0) g_source_remove(later_pages_timer);
    later_pages_timer = 0;
    for (auto& window : windows) {
        // The first window asked for its page in start() and is skipped here.
        if (!window->page_requested()) window->load_page();
    }
}

App::~App() {
    // Teardown order matters: posted tasks hold bare window pointers and the timers hold the Impl,
    // so the loop and timers end before the windows go. The settings and the context that the
    // windows were built on are released last.
    impl_->loop->close();
    if (impl_->later_pages_timer != 0) g_source_remove(impl_->later_pages_timer);
    if (impl_->notice_dialog_timer != 0) g_source_remove(impl_->notice_dialog_timer);
    if (impl_->gave_up_dialog != nullptr) gtk_widget_destroy(impl_->gave_up_dialog);
    if (impl_->notice_dialog != nullptr) gtk_widget_destroy(impl_->notice_dialog);
    impl_->windows.clear();
    for (WebKitSettings* settings : {impl_->direct_settings, impl_->composited_settings}) {
        if (settings != nullptr) g_object_unref(settings);
    }
    if (impl_->context != nullptr) g_object_unref(impl_->context);
}

std::expected<std::unique_ptr<App>, std::string> App::create(AppOptions options) {
    // Unlike gtk_init(), this returns false without a display instead of ending the process, so
    // the caller gets an error to report.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return std::unexpected(fmt::format("cannot open the display \"{}\"", display != nullptr ? display : ""));
    }
    // A result of 1 means the library was already initialised, so only a negative one is a
    // failure.
    if (sodium_init() < 0) return std::unexpected(std::string("the random source cannot be started"));

    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    auto lasting = impl->options.lasting_events;
    lasting.emplace_back(kPagesRestartedEvent);
    impl->kept = KeptEvents(std::move(lasting));
    impl->recordings_dir = impl->options.cache_dir / impl->options.config.asset_scope_folder;

    // Local storage and caches live in the program's own folders, so they survive restarts.
    const auto data = (impl->options.data_dir / "webview").string();
    const auto cache = (impl->options.cache_dir / "webview").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    impl->context = webkit_web_context_new_with_website_data_manager(manager);
    // The context keeps its own reference to the manager.
    g_object_unref(manager);
    // A missing engine extension is reported but does not stop the program.
    if (auto loaded = load_engine_extension(impl->context, engine_extension_folder()); !loaded) {
        std::fprintf(stderr, "kavri: %s\n", loaded.error().c_str());
    }
    register_schemes(*impl);
    impl->direct_settings = webkit_settings_new();
    impl->composited_settings = webkit_settings_new();
    // Accelerated compositing on a software rasteriser gives a page GL surfaces drawn on the
    // processor: more memory and slower pages than drawing them directly.
    if (only_software_gl()) draw_directly(impl->direct_settings);

    auto& icon = impl->options.config.window_icon_rgba;
    constexpr int side = config::window_icon_size;
    // Four bytes per pixel: a side of 32 would need exactly 4096 bytes. An icon of a different
    // size is skipped, as the pixbuf would otherwise read past its end.
    if (icon.size() == static_cast<std::size_t>(side * side * 4)) {
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, side, side, side * 4,
                                                     nullptr, nullptr);
        // A copy owns its pixels, so the icon does not depend on the configuration's lifetime.
        GdkPixbuf* owned = gdk_pixbuf_copy(pixbuf);
        gtk_window_set_default_icon(owned);
        g_object_unref(owned);
        g_object_unref(pixbuf);
    }
    // The constructor is private, so std::make_unique cannot be used here.
    return std::unique_ptr<App>(new App(std::move(impl)));
}

std::expected<void, std::string> App::start() {
    Impl& impl = *impl_;
    // A repeated call succeeds without building the windows or running the setup hook again.
    if (impl.started.load()) return {};
    // Null while the first window is built; each later window is given the first one's view.
    WebKitWebView* first_view = nullptr;
    for (const auto& config : impl.options.config.windows) {
        auto window = std::make_unique<WebWindow>(
            config, impl.context, config.composited ? impl.composited_settings : impl.direct_settings, first_view,
            [&impl](WebWindow& from, WebKitScriptMessageReply* reply, JSCValue* value) {
                impl.on_message(from, reply, value);
            });
        window->closed_hook = [&impl](WebWindow&) {
            // The program ends only when the last open window is gone; one that is merely hidden
            // by a close request does not count as closed here.
            for (const auto& w : impl.windows) {
                if (w->is_open()) return;
            }
            impl.self->exit(0);
        };
        window->close_requested_hook = [&impl](WebWindow& w) {
            if (impl.options.close_requested) {
                impl.options.close_requested(w);
            } else {
                (void)w.hide();
            }
        };
        if (config.decorations) quit_on_ctrl_q(*window, impl);
        window->gave_up_hook = [&impl](WebWindow&) { impl.pages_gave_up(); };
        window->open_in_browser = [&impl](const std::string& uri) {
            if (impl.options.browser == nullptr) return;
            if (auto opened = impl.options.browser->open_in_browser(uri); !opened) {
                std::fprintf(stderr, "kavri: could not open %s in the browser: %s\n", uri.c_str(), opened.error().c_str());
            }
        };
        // Only the first window loads at once. Its hooks are set before load_page() so that an
        // early start of the page is not missed, and that start releases the other pages.
        if (first_view == nullptr) {
            first_view = window->view();
            window->page_started_hook = [&impl](WebWindow&) { impl.load_later_pages(); };
            window->reloaded_hook = [&impl](WebWindow& w, bool after_pause) { impl.first_page_reloaded(w, after_pause); };
            window->load_page();
        }
        if (config.visible) {
            if (config.focused) {
                (void)window->show();
            } else {
                (void)window->show_inactive();
            }
        }
        impl.windows.push_back(std::move(window));
    }
    // Fallback for a first page that never starts: after 3000 ms the remaining pages load anyway.
    impl.later_pages_timer = g_timeout_add(kLaterPagesWaitMs, [](gpointer data) -> gboolean {
        auto& impl = *static_cast<Impl*>(data);
        // Cleared first, since load_later_pages() would otherwise remove the very source that is
        // running, which G_SOURCE_REMOVE already ends.
        impl.later_pages_timer = 0;
        impl.load_later_pages();
        return G_SOURCE_REMOVE;
    }, &impl);
    // Published before the setup hook runs, so the hook can already look up windows and send
    // events to them by label.
    impl.started.store(true, std::memory_order_release);
    if (impl.options.setup) return impl.options.setup(*this);
    return {};
}

int App::run() {
    if (!impl_->started.load()) {
        if (auto started = start(); !started) {
            std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                         started.error().c_str());
            return 101;
        }
    }
    impl_->loop->run();
    return impl_->exit_code.load();
}

void App::exit(int code) {
    // Stored before the loop is told to quit, because run() reads the code as soon as the loop
    // returns.
    impl_->exit_code.store(code);
    impl_->loop->quit();
}

std::expected<void, std::string> App::restart() {
    gchar* cmdline = nullptr;
    gsize length = 0;
    if (!g_file_get_contents("/proc/self/cmdline", &cmdline, &length, nullptr)) {
        return std::unexpected(std::string("The program's command line cannot be read."));
    }
    std::vector<std::string> args;
    // Arguments are separated by NUL bytes. For "kavri", NUL, "--x", NUL the length is 10: start
    // goes from 0 to 6 and then to 10, which ends the loop. Empty arguments survive, as each still
    // advances by one.
    for (gsize start = 0; start < length;) {
        const std::string arg(cmdline + start);
        start += arg.size() + 1;
        args.push_back(arg);
    }
    g_free(cmdline);
    if (args.empty()) return std::unexpected(std::string("The program's command line is empty."));
    std::error_code ec;
    // The original first argument may be a bare name, and the spawn below does not search PATH.
    // The link gives the full path; if it cannot be read, the original name is kept.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) args[0] = exe.string();
    std::vector<gchar*> argv;
    // These pointers reach into the strings of args, so args must stay unchanged until the spawn
    // returns. The list ends with a null pointer.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
        std::string why = fmt::format("The program could not be started again: {}", error->message);
        g_error_free(error);
        return std::unexpected(why);
    }
    // Reached only after a successful spawn, so a failure leaves this process running.
    exit(0);
    return {};
}

bool App::post(Task task) { return impl_->loop->post(std::move(task)); }
bool App::is_ui_thread() const { return impl_->loop->is_ui_thread(); }

void App::emit(std::string_view event, const JsonText& payload) {
    // The event name is copied because the caller's view may be gone by the time the task runs.
    post([this, event = std::string(event), payload] {
        for (auto& window : impl_->windows) impl_->deliver(*window, event, payload);
    });
}

bool App::emit_to(std::string_view label, std::string_view event, const JsonText& payload) {
    WebWindow* window = impl_->find(label);
    if (window == nullptr || !window->is_open()) return false;
    // The bare pointer holds because windows are destroyed only in ~App(). True means that the
    // window was open at the time of the call, not that the page has received the event.
    post([this, window, event = std::string(event), payload] { impl_->deliver(*window, event, payload); });
    return true;
}

// A lasting event is kept whether or not the page has loaded or listens yet; its listen answer
// brings it later (bridge.cpp).
void App::Impl::deliver(WebWindow& window, const std::string& event, const JsonText& payload) {
    // A window that covers only what its page draws moves first; its page learns where it went.
    if (auto part = window.fit_part(event, payload.text())) {
        // Sent ahead of the event that caused it, with number 0 and without being noted in kept.
        window.deliver_event({std::string(kWindowPartEvent), std::move(*part), 0});
    }
    const std::uint64_t number = kept.note(window.label(), event, payload.text());
    window.deliver_event({event, std::string(payload.text()), number});
}

bool App::emit_text_to(std::string_view label, std::string_view event, std::string json_text) {
    return emit_to(label, event, JsonText::written(std::move(json_text)));
}

void App::cover_only_drawn(std::string_view label, std::unique_ptr<DrawnArea> drawn) {
    // An unknown label is ignored and the drawn area is discarded.
    if (WebWindow* window = impl_->find(label)) window->cover_only_drawn(std::move(drawn));
}

Window* App::window(std::string_view label) {
    WebWindow* window = impl_->find(label);
    // find() also returns closed windows, so the open check belongs here.
    return window != nullptr && window->is_open() ? window : nullptr;
}

const config::Config& App::config() const { return impl_->options.config; }
const std::filesystem::path& App::recordings_dir() const { return impl_->recordings_dir; }

UserFolders user_folders(std::string_view identifier) {
    // Only the paths are put together; no folder is created. The identifier must be relative,
    // since joining an absolute path would replace the base folder.
    return {std::filesystem::path(g_get_user_data_dir()) / identifier,
            std::filesystem::path(g_get_user_cache_dir()) / identifier};
}

}  // namespace kavri::shell
