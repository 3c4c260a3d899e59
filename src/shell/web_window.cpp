#include "shell/web_window.hpp"

#include "shell/gtk_window.hpp"
#include "shell/navigation.hpp"
#include "shell/page_api.hpp"
#include "shell/window_bounds.hpp"
#include "shell/x11/window_style.hpp"

#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <sodium.h>

#include <utility>
#include <cmath>

namespace kavri::shell {
namespace {

std::string random_token() {
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

// A transparent window must not paint its own background over the desktop.
gboolean clear_background(GtkWidget*, cairo_t* cr, gpointer) {
    paint_clear(cr);
    return FALSE;
}

// An opaque window shows its page's first colour until the page paints over it.
gboolean paint_background(GtkWidget*, cairo_t* cr, gpointer colour) {
    cairo_save(cr);
    gdk_cairo_set_source_rgba(cr, static_cast<const GdkRGBA*>(colour));
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    return FALSE;
}

int to_logical(int physical, double scale) { return static_cast<int>(std::lround(physical / scale)); }
int to_physical(int logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }

}  // namespace

WebWindow::WebWindow(const config::WindowConfig& config, WebKitWebContext* context, WebKitSettings* settings,
                     WebKitWebView* related, MessageHandler on_message)
    : label_(config.label), page_(config.page), token_(random_token()), on_message_(std::move(on_message)) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    g_object_ref_sink(window_);

    content_ = webkit_user_content_manager_new();
    const std::string api = page_api_script(token_);
    WebKitUserScript* script =
        webkit_user_script_new(api.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, "kavri", nullptr);
    g_signal_connect(content_, "script-message-with-reply-received::kavri", G_CALLBACK(&WebWindow::on_message),
                     this);

    // A related view shares its web process (and so the engine, its caches and one GL setup)
    // with the first view; each keeps its own content manager, so its own token and messages.
    view_ = related != nullptr
                ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings,
                                               "user-content-manager", content_, nullptr))
                : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                               "user-content-manager", content_, nullptr));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(view_, "load-failed", G_CALLBACK(&WebWindow::on_load_failed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&WebWindow::on_web_process_terminated), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(&WebWindow::on_button_press), this);
    g_signal_connect(view_, "button-release-event", G_CALLBACK(&WebWindow::on_button_press), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebWindow::on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&WebWindow::on_load_changed), this);
    g_signal_connect(view_, "drag-motion", G_CALLBACK(&WebWindow::on_drag_motion), nullptr);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(&WebWindow::on_drag_drop), nullptr);
    g_signal_connect(window_, "delete-event", G_CALLBACK(&WebWindow::on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&WebWindow::on_destroy), this);
    g_signal_connect_after(window_, "realize", G_CALLBACK(&WebWindow::on_realize_or_map), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(&WebWindow::on_configure), this);
    g_signal_connect(window_, "map-event", G_CALLBACK(&WebWindow::on_map_event), this);
    g_signal_connect(window_, "unmap-event", G_CALLBACK(&WebWindow::on_unmap_event), this);

    apply(config);
    paint_while_hidden_ = config.paint_while_hidden && !config.visible;
    veil_on_show_ = config.veiled_until_drawn && config.transparent;
    if (veil_on_show_) g_signal_connect_after(window_, "draw", G_CALLBACK(&WebWindow::on_drawn_veiled), this);
    gtk_widget_show(GTK_WIDGET(view_));
    gtk_widget_realize(GTK_WIDGET(window_));
    // Grown while veiled (an answer come in), the window showed its new rows black for a frame
    // before its draw: the X window had no background. Without one it only looks worse.
    if (veil_on_show_) (void)x11::set_clear_background(x11_window());
}

WebWindow::~WebWindow() {
    closed_hook = nullptr;
    stop_timer(reload_timer_);
    stop_timer(hide_after_map_timer_);
    stop_timer(out_of_sight_timer_);
    stop_timer(hold_timer_);
    stop_timer(veil_timer_);
    if (show_pending_ != 0) g_source_remove(show_pending_);
    g_signal_handlers_disconnect_by_data(content_, this);
    // A closed window took its view along; an open one must not call back while it goes.
    if (open_) g_signal_handlers_disconnect_by_data(view_, this);
    if (open_) gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
    g_object_unref(content_);
}

void WebWindow::apply(const config::WindowConfig& config) {
    gtk_window_set_title(window_, config.title.c_str());
    // The label as the X window role lets outside tools (and tests) tell the windows apart.
    gtk_window_set_role(window_, config.label.c_str());
    gtk_window_set_decorated(window_, config.decorations);
    gtk_window_set_keep_above(window_, config.always_on_top);
    gtk_window_set_skip_taskbar_hint(window_, config.skip_taskbar);
    gtk_window_set_skip_pager_hint(window_, config.skip_taskbar);
    gtk_window_set_default_size(window_, config.size.width, config.size.height);
    gtk_window_resize(window_, config.size.width, config.size.height);

    GdkGeometry hints{};
    int mask = 0;
    if (!config.resizable) {
        // Fixed by the user, still sizable by the program (set_size moves the limits along).
        hints.min_width = hints.max_width = config.size.width;
        hints.min_height = hints.max_height = config.size.height;
        mask = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
    } else {
        if (config.min_size) {
            hints.min_width = config.min_size->width;
            hints.min_height = config.min_size->height;
            mask |= GDK_HINT_MIN_SIZE;
        }
        if (config.max_size) {
            hints.max_width = config.max_size->width;
            hints.max_height = config.max_size->height;
            mask |= GDK_HINT_MAX_SIZE;
        }
    }
    fixed_size_ = !config.resizable;
    if (mask != 0) gtk_window_set_geometry_hints(window_, nullptr, &hints, static_cast<GdkWindowHints>(mask));

    if (config.position) {
        gtk_window_move(window_, config.position->x, config.position->y);
    } else if (config.centred) {
        gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    }

    if (config.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window_), visual);
        gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
        g_signal_connect(window_, "draw", G_CALLBACK(clear_background), nullptr);
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    } else if (config.background) {
        // Both the view (which draws the engine's white until the page's first paint) and the
        // window under it (the theme's light grey until the view draws).
        background_ = GdkRGBA{config.background->red / 255.0, config.background->green / 255.0,
                              config.background->blue / 255.0, 1};
        webkit_web_view_set_background_color(view_, &background_);
        gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
        g_signal_connect(window_, "draw", G_CALLBACK(paint_background), &background_);
    }
}

std::expected<void, std::string> WebWindow::require_open() const {
    if (!open_) return std::unexpected(fmt::format("The window {} is closed.", label_));
    return {};
}

void WebWindow::load_page() {
    if (!open_) return;
    cancel_reload();
    page_requested_ = true;
    // A page loaded afresh has drawn nothing yet, and the events that waited were for the old one.
    if (covers_part()) {
        drawn_->forget();
        part_ = drawn_->before_drawing(size(), scale_factor());
        part_told_ = false;
        nothing_drawn_ = true;
        held_events_.clear();
        apply_part();
    }
    webkit_web_view_load_uri(view_, ("kavri://localhost/" + page_).c_str());
}

namespace {

struct PendingTimer {
    WebWindow* window;
    guint* slot;
    void (WebWindow::*fire)();
};

}  // namespace

void WebWindow::start_timer(guint& slot, guint ms, void (WebWindow::*fire)()) {
    stop_timer(slot);
    slot = g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer data) -> gboolean {
            const auto* pending = static_cast<PendingTimer*>(data);
            *pending->slot = 0;
            (pending->window->*pending->fire)();
            return G_SOURCE_REMOVE;
        },
        new PendingTimer{this, &slot, fire}, [](gpointer data) { delete static_cast<PendingTimer*>(data); });
}

void WebWindow::stop_timer(guint& slot) {
    if (slot != 0) g_source_remove(slot);
    slot = 0;
}

void WebWindow::cancel_reload() { stop_timer(reload_timer_); }

void WebWindow::load_afresh() {
    restarts_ = PageRestarts();
    load_page();
}

void WebWindow::reload_after_pause() {
    load_page();
    if (reloaded_hook) reloaded_hook(*this, true);
}

gboolean WebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    if (window->page_started_hook) window->page_started_hook(*window);
    return FALSE;
}

void WebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                   ? "its web process crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "its web process ran out of memory"
                                                                             : "its web process was ended";
    if (!window->open_ || !window->page_requested_ || window->reload_timer_ != 0) return;
    // The window stays; its page is loaded afresh in a new process, with the same token.
    const auto pause = window->restarts_.next(PageRestarts::Clock::now());
    if (pause == PageRestarts::Clock::duration::zero()) {
        fmt::print(stderr, "The page of the {} window stopped: {}. It is loaded again.\n", window->label_, why);
        window->load_page();
        if (window->reloaded_hook) window->reloaded_hook(*window, false);
        return;
    }
    if (window->restarts_.pauses_in_a_row() > window->restarts_.pause_kinds() && window->gave_up_hook) {
        fmt::print(stderr, "The page of the {} window stopped: {}. It stopped after every pause and is not loaded again.\n",
                   window->label_, why);
        window->gave_up_hook(*window);
        return;
    }
    // What the window holds may be what ends its page (a size the engine cannot draw): from the
    // first pause on, it is no larger than the desktop.
    if (const auto desktop = desktop_area(window->scale_factor())) {
        const PhysicalSize now = window->size();
        if (const PhysicalSize within = bounded_size(now, *desktop, {1, 1}); within != now) (void)window->set_size(within);
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(pause).count();
    fmt::print(stderr, "The page of the {} window stopped: {}. It stopped too often and is loaded again in {} s.\n",
               window->label_, why, seconds);
    // The other pages need not wait for this one meanwhile.
    if (window->page_started_hook) window->page_started_hook(*window);
    window->start_timer(window->reload_timer_, static_cast<guint>(seconds) * 1000, &WebWindow::reload_after_pause);
}

void WebWindow::run_script(const std::string& script) {
    if (!open_) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

namespace {

// Events reach the page through one function of fixed text, with the event as its arguments: the
// engine compiles that text once, where a script written around each payload would be compiled
// and kept anew for every event the program sends. The payload travels as a string that the page
// API parses, so the page reads the very bytes that were written. The page checks its own origin
// before the payload is touched: a document that replaced ours between the post and the run gets
// nothing. `number` numbers the delivery of a lasting event (0 for any other), so that the page
// can tell it from the kept payload that its listen answer may bring.
constexpr std::string_view kDeliverEvent =
    "if (location.protocol === 'kavri:' && location.host === 'localhost' && window.__KAVRI_SHELL_DELIVER__) "
    "window.__KAVRI_SHELL_DELIVER__(event, payload, number);";

GVariant* text_variant(const std::string& text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return g_variant_new_string(text.c_str());
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    GVariant* out = g_variant_new_string(valid);
    g_free(valid);
    return out;
}

}  // namespace

void WebWindow::deliver_event(PageEvent event) {
    if (!shows_own_page()) return;
    if (holding_events_) {
        held_events_.push_back(std::move(event));
        return;
    }
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "event", text_variant(event.event));
    g_variant_builder_add(&arguments, "{sv}", "payload", text_variant(event.payload));
    g_variant_builder_add(&arguments, "{sv}", "number", g_variant_new_double(static_cast<double>(event.number)));
    webkit_web_view_call_async_javascript_function(view_, kDeliverEvent.data(), static_cast<gssize>(kDeliverEvent.size()),
                                                   g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
                                                   nullptr, nullptr);
}

bool WebWindow::shows_own_page() const {
    if (!open_) return false;
    const char* uri = webkit_web_view_get_uri(view_);
    return uri != nullptr && is_own_page(uri);
}

std::expected<void, std::string> WebWindow::show() {
    if (auto ok = require_open(); !ok) return ok;
    // Shown for real, the page pays its first paint now: no need to paint it out of sight later.
    paint_while_hidden_ = false;
    const bool painted_now = painting_out_of_sight_;
    end_paint_out_of_sight();
    cancel_hide_after_map();
    if (!x_mapped_) showing_ = true;
    if (std::exchange(veil_armed_, false) && !painted_now && !gtk_widget_get_visible(GTK_WIDGET(window_))) veil_until_drawn();
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_present(window_);
    return {};
}

std::expected<void, std::string> WebWindow::show_inactive() {
    if (auto ok = require_open(); !ok) return ok;
    // Covering only what is drawn, a hidden window is mapped once the events already sent have
    // moved it over what they draw, rather than where it was.
    if (covers_part() && !gtk_widget_get_visible(GTK_WIDGET(window_))) {
        show_after_events();
        return {};
    }
    paint_while_hidden_ = false;
    const bool painted_now = painting_out_of_sight_;
    end_paint_out_of_sight();
    cancel_hide_after_map();
    if (!x_mapped_) showing_ = true;
    if (std::exchange(veil_armed_, false) && !painted_now && !gtk_widget_get_visible(GTK_WIDGET(window_))) veil_until_drawn();
    show_without_focus();
    return {};
}

// Maps the window without giving it the keyboard focus; its own focus-on-map setting is kept.
void WebWindow::show_without_focus() {
    const gboolean focus_on_map = gtk_window_get_focus_on_map(window_);
    gtk_window_set_focus_on_map(window_, FALSE);
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_set_focus_on_map(window_, focus_on_map);
}

// How long a hide waits at most for the window manager to map a window that was just shown, and
// how long a window that had to wait stays on screen once mapped.
constexpr guint kMapWaitMs = 2000;
constexpr guint kShownAtLeastMs = 50;

std::expected<void, std::string> WebWindow::hide() {
    if (auto ok = require_open(); !ok) return ok;
    if (show_pending_ != 0) {
        g_source_remove(show_pending_);
        show_pending_ = 0;
        return {};
    }
    if (painting_out_of_sight_) {
        end_paint_out_of_sight();
        return {};
    }
    // Shown a moment ago and not on screen yet: withdrawn now, the window manager would never
    // map it, and the window would not have been seen at all.
    if (showing_ && gtk_widget_get_visible(GTK_WIDGET(window_))) {
        if (!hide_after_map_) {
            hide_after_map_ = true;
            hide_after(kMapWaitMs);
        }
        return {};
    }
    hide_now();
    return {};
}

void WebWindow::hide_after(guint ms) { start_timer(hide_after_map_timer_, ms, &WebWindow::hide_now); }

void WebWindow::cancel_hide_after_map() {
    hide_after_map_ = false;
    stop_timer(hide_after_map_timer_);
}

void WebWindow::hide_now() {
    cancel_hide_after_map();
    showing_ = false;
    if (!open_) return;
    // GTK forgets a hidden window's place and would centre it again when shown; the window
    // keeps where it was (or where the user dragged it) instead. The place is the one last
    // reported, so that hiding waits for no answer from a display server that may be busy.
    const bool mapped = gtk_widget_get_mapped(GTK_WIDGET(window_));
    std::optional<std::pair<int, int>> place = known_place_;
    if (mapped && !place) {
        int x = 0, y = 0;
        gtk_window_get_position(window_, &x, &y);
        place = {x, y};
    }
    gtk_widget_hide(GTK_WIDGET(window_));
    // Sent now, not when the loop next goes idle: a capture waits a fixed time from here.
    gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window_)));
    if (covers_part()) {
        apply_part();
    } else if (mapped) {
        gtk_window_move(window_, place->first, place->second);
    }
}

gboolean WebWindow::on_map_event(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    window->x_mapped_ = true;
    window->showing_ = false;
    if (window->hide_after_map_) {
        // A moment later, so that the window is drawn once before it goes; a timer, since an
        // idle callback waits as long as the loop stays busy.
        window->hide_after(kShownAtLeastMs);
    }
    return FALSE;
}

gboolean WebWindow::on_unmap_event(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<WebWindow*>(self)->x_mapped_ = false;
    return FALSE;
}

std::expected<void, std::string> WebWindow::focus() {
    if (auto ok = require_open(); !ok) return ok;
    gtk_window_present(window_);
    return {};
}

bool WebWindow::is_visible() const {
    return open_ && !hide_after_map_ && !painting_out_of_sight_ &&
           (show_pending_ != 0 || gtk_widget_get_visible(GTK_WIDGET(window_)));
}
bool WebWindow::is_focused() const { return open_ && gtk_window_is_active(window_); }

double WebWindow::scale_factor() const {
    return open_ ? static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_))) : 1.0;
}

PhysicalPosition WebWindow::position() const {
    if (!open_) return {};
    const double scale = scale_factor();
    if (covers_part()) return {to_physical(area_place_.first, scale), to_physical(area_place_.second, scale)};
    // Out of sight, the window's place is the one it goes back to, not the far corner.
    auto [x, y] = place_before_painting_;
    if (!painting_out_of_sight_) gtk_window_get_position(window_, &x, &y);
    return {to_physical(x, scale), to_physical(y, scale)};
}

PhysicalSize WebWindow::size() const {
    if (!open_) return {};
    const double scale = scale_factor();
    if (covers_part()) return {to_physical(area_size_.first, scale), to_physical(area_size_.second, scale)};
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    return {to_physical(w, scale), to_physical(h, scale)};
}

std::expected<void, std::string> WebWindow::set_position(PhysicalPosition position) {
    if (auto ok = require_open(); !ok) return ok;
    const double scale = scale_factor();
    const int x = to_logical(position.x, scale), y = to_logical(position.y, scale);
    if (covers_part()) {
        area_place_ = {x, y};
        apply_part();
        return {};
    }
    // A window painted out of sight takes the place when it comes back.
    if (painting_out_of_sight_) {
        place_before_painting_ = {x, y};
        return {};
    }
    gtk_window_move(window_, x, y);
    // Until the window manager reports where it put the window, the asked place stands for it.
    known_place_ = {x, y};
    return {};
}

std::expected<void, std::string> WebWindow::set_size(PhysicalSize size) {
    if (auto ok = require_open(); !ok) return ok;
    if (size.width <= 0 || size.height <= 0) {
        return std::unexpected(fmt::format("The size {}x{} is not a window size.", size.width, size.height));
    }
    const double scale = scale_factor();
    const int w = to_logical(size.width, scale), h = to_logical(size.height, scale);
    if (covers_part()) {
        area_size_ = {w, h};
        if (nothing_drawn_) {
            part_ = drawn_->before_drawing(this->size(), scale);
            part_told_ = false;
        }
        apply_part();
        return {};
    }
    if (fixed_size_) {
        GdkGeometry hints{};
        hints.min_width = hints.max_width = w;
        hints.min_height = hints.max_height = h;
        gtk_window_set_geometry_hints(window_, nullptr, &hints,
                                      static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }
    gtk_window_resize(window_, w, h);
    return {};
}

std::expected<void, std::string> WebWindow::set_always_on_top(bool on) {
    if (auto ok = require_open(); !ok) return ok;
    gtk_window_set_keep_above(window_, on);
    return {};
}

unsigned long WebWindow::x11_window() const {
    if (!open_) return 0;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    return gdk != nullptr && GDK_IS_X11_WINDOW(gdk) ? GDK_WINDOW_XID(gdk) : 0;
}

void WebWindow::apply_input_shape() {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk == nullptr) return;
    if (ignore_cursor_events_) {
        cairo_region_t* empty = cairo_region_create();
        gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
        cairo_region_destroy(empty);
    } else {
        gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    }
}

void WebWindow::on_realize_or_map(GtkWidget*, gpointer self) { static_cast<WebWindow*>(self)->apply_input_shape(); }

// The frame's place is asked for here, when the window has moved, rather than when it is hidden.
gboolean WebWindow::on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    if (gtk_widget_get_mapped(widget) && !window->painting_out_of_sight_) {
        int x = 0, y = 0;
        gtk_window_get_position(window->window_, &x, &y);
        window->known_place_ = {x, y};
    }
    return FALSE;
}

std::expected<void, std::string> WebWindow::set_ignore_cursor_events(bool ignore) {
    if (auto ok = require_open(); !ok) return ok;
    ignore_cursor_events_ = ignore;
    apply_input_shape();
    return {};
}

std::expected<void, std::string> WebWindow::set_focusable(bool focusable) {
    if (auto ok = require_open(); !ok) return ok;
    gtk_window_set_accept_focus(window_, focusable);
    gtk_window_set_focus_on_map(window_, focusable);
    return {};
}

std::expected<void, std::string> WebWindow::set_visible_on_all_workspaces(bool on) {
    if (auto ok = require_open(); !ok) return ok;
    if (on) {
        gtk_window_stick(window_);
    } else {
        gtk_window_unstick(window_);
    }
    return {};
}

std::expected<void, std::string> WebWindow::start_dragging() {
    if (auto ok = require_open(); !ok) return ok;
    // The page's press can be answered before the view has seen its button event (or the view
    // may not be shown it at all); the pointer's own state then tells whether a button is down.
    if (!press_.down) press_from_pointer_state();
    if (!press_.down) return std::unexpected(std::string("No mouse button is held down to drag the window."));
    gtk_window_begin_move_drag(window_, static_cast<gint>(press_.button), press_.root_x, press_.root_y, press_.time);
    press_.down = false;
    return {};
}

void WebWindow::press_from_pointer_state() {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (pointer == nullptr) return;
    GdkScreen* screen = nullptr;
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, &screen, &x, &y);
    GdkModifierType mask{};
    gdk_window_get_device_position(gdk_screen_get_root_window(screen != nullptr ? screen : gdk_screen_get_default()),
                                   pointer, nullptr, nullptr, &mask);
    constexpr std::pair<GdkModifierType, guint> kButtons[] = {
        {GDK_BUTTON1_MASK, 1}, {GDK_BUTTON2_MASK, 2}, {GDK_BUTTON3_MASK, 3}};
    for (const auto& [bit, button] : kButtons) {
        if ((mask & bit) != 0) {
            press_ = {button, x, y, GDK_CURRENT_TIME, true};
            return;
        }
    }
}

gboolean WebWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto& press = static_cast<WebWindow*>(self)->press_;
    if (event->type == GDK_BUTTON_PRESS) {
        press = {event->button, static_cast<int>(event->x_root), static_cast<int>(event->y_root), event->time, true};
    } else if (event->type == GDK_BUTTON_RELEASE) {
        press.down = false;
    }
    return FALSE;
}

// A view never leaves our own pages. A navigation to any other address is refused before it
// starts; a link the user followed out of them goes to the browser instead.
gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw != nullptr ? raw : "";
    const bool followed_link =
        webkit_navigation_action_is_user_gesture(action) &&
        (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
         webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED);
    const Navigation verdict = navigation_verdict(uri, followed_link);
    // Our pages open no windows of their own. A policy cannot tell a frame from the page, so a
    // document made in place is let through here and put right once it takes the page.
    if ((verdict == Navigation::follow || verdict == Navigation::frame_only) &&
        type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    auto* window = static_cast<WebWindow*>(self);
    if (verdict == Navigation::open_in_browser && window->open_in_browser) window->open_in_browser(uri);
    return TRUE;
}

void WebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    if (event == WEBKIT_LOAD_FINISHED && window->paint_while_hidden_) window->paint_out_of_sight();
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const char* uri = webkit_web_view_get_uri(view);
    if (uri != nullptr && navigation_verdict(uri, false) == Navigation::frame_only) window->load_page();
}

// Files (and links) dropped on a window are the shell's: the page never sees them, so a drop can
// neither navigate the view nor hand the page a path.
namespace {
bool carries_uris(GdkDragContext* context) {
    const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
    }
    return false;
}
}  // namespace

gboolean WebWindow::on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
    if (!carries_uris(context)) return FALSE;
    gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
    return TRUE;
}

gboolean WebWindow::on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
    if (!carries_uris(context)) return FALSE;
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
}

// Closed by the user, a window is only hidden: its page and what it holds stay for the next show.
gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    if (window->close_requested_hook) {
        window->close_requested_hook(*window);
    } else {
        (void)window->hide();
    }
    return TRUE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    window->open_ = false;
    if (window->closed_hook) window->closed_hook(*window);
}

gboolean WebWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    if (window->page_started_hook) window->page_started_hook(*window);
    if (window->on_message_) window->on_message_(*window, reply, value);
    return TRUE;
}

GtkWindow* gtk_window_of(Window& window) {
    auto* web = dynamic_cast<WebWindow*>(&window);
    return web != nullptr ? web->gtk() : nullptr;
}

GdkWindow* gdk_window_of(Window& window) {
    GtkWindow* gtk = gtk_window_of(window);
    return gtk != nullptr ? gtk_widget_get_window(GTK_WIDGET(gtk)) : nullptr;
}

WebKitWebView* web_view_of(Window& window) {
    auto* web = dynamic_cast<WebWindow*>(&window);
    return web != nullptr ? web->view() : nullptr;
}

}  // namespace kavri::shell
