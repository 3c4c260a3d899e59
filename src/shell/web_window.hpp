#pragma once

#include "config/config.hpp"
#include "shell/drawn_area.hpp"
#include "shell/page_restarts.hpp"
#include "shell/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kavri::shell {

// An event for a page: its name, its payload as the native side wrote it (JSON), and its
// delivery number when it is a lasting one (else 0).
struct PageEvent {
    std::string event;
    std::string payload;
    std::uint64_t number = 0;
};

// Paints all of a draw clear: what a see-through window shows where nothing is drawn over it.
void paint_clear(cairo_t* cr);

// A GTK top-level window with one WebKit view. UI thread only, except label() and is_open().
class WebWindow final : public Window {
public:
    using MessageHandler = std::function<void(WebWindow&, WebKitScriptMessageReply*, JSCValue*)>;

    // `related`: a view whose web process this one shares (null: the first view, on `context`).
    // `settings` may be shared with other views.
    WebWindow(const config::WindowConfig& config, WebKitWebContext* context, WebKitSettings* settings,
              WebKitWebView* related, MessageHandler on_message);
    ~WebWindow() override;

    const std::string& label() const override { return label_; }
    bool is_open() const override { return open_.load(); }
    std::expected<void, std::string> show() override;
    std::expected<void, std::string> show_inactive() override;
    std::expected<void, std::string> hide() override;
    std::expected<void, std::string> focus() override;
    bool is_visible() const override;
    bool is_focused() const override;
    PhysicalPosition position() const override;
    PhysicalSize size() const override;
    std::expected<void, std::string> set_position(PhysicalPosition position) override;
    std::expected<void, std::string> set_size(PhysicalSize size) override;
    std::expected<void, std::string> set_always_on_top(bool on) override;
    double scale_factor() const override;
    std::expected<void, std::string> set_ignore_cursor_events(bool ignore) override;
    std::expected<void, std::string> set_focusable(bool focusable) override;
    std::expected<void, std::string> set_visible_on_all_workspaces(bool on) override;
    std::expected<void, std::string> start_dragging() override;
    void page_drawn(std::optional<std::array<int, 4>> opaque) override;
    void veil_next_show() override { veil_armed_ = veil_on_show_; }
    unsigned long x11_window() const override;

    // Loads the configured page from the kavri scheme.
    void load_page();
    // Whether load_page() has been asked for.
    bool page_requested() const { return page_requested_; }
    // Runs a script in the page's top frame, ignoring its result.
    void run_script(const std::string& script);
    // Hands an event to the page's listeners, only while the window shows one of our own pages.
    void deliver_event(PageEvent event);
    // The page's origin check: its top frame is one of our own pages.
    bool shows_own_page() const;

    // From now on the window covers only the part of its area that `drawn` says its page draws;
    // position() and size() stay those of the whole area, as placed (with set_position() and
    // set_size() from then on).
    void cover_only_drawn(std::unique_ptr<DrawnArea> drawn);
    // Before an event reaches the page: moves the window over the part that will be drawn, and
    // gives the payload of the window-part event to send first when that part changed.
    std::optional<std::string> fit_part(std::string_view event, std::string_view payload);
    const std::string& token() const { return token_; }

    // Called on the UI thread when the window has been destroyed.
    std::function<void(WebWindow&)> closed_hook;
    // Called on the UI thread when the user closes the window through the window manager; the
    // window stays, page and all, so that it can be shown again. None: the window is hidden.
    std::function<void(WebWindow&)> close_requested_hook;
    // Called on the UI thread when the page is under way: its scripts have sent their first
    // message, or its load failed, or its web process stopped and it stays empty.
    std::function<void(WebWindow&)> page_started_hook;
    // Called on the UI thread when the page is loaded again after its web process ended;
    // `after_pause`: it had ended too often and waited first.
    std::function<void(WebWindow&, bool after_pause)> reloaded_hook;
    // Called on the UI thread when the page ended again after every pause: loading it once more
    // would not help. Its window then stays as it is, without a page, until load_afresh().
    std::function<void(WebWindow&)> gave_up_hook;
    // Loads the page again with the count of its ends started afresh.
    void load_afresh();
    // Called on the UI thread with a link that the user followed out of our pages; none: the
    // link is only refused.
    std::function<void(const std::string& uri)> open_in_browser;

    GtkWindow* gtk() const { return open_ ? window_ : nullptr; }
    WebKitWebView* view() const { return open_ ? view_ : nullptr; }

private:
    std::expected<void, std::string> require_open() const;
    void apply(const config::WindowConfig& config);
    void apply_input_shape();
    static void on_realize_or_map(GtkWidget*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
    void press_from_pointer_state();
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer);
    static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    static gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_unmap_event(GtkWidget*, GdkEvent*, gpointer self);
    // A one-shot timer of this window: `slot` holds its source while it waits and is cleared
    // before `fire` runs, so that `fire` may start the next one in the same slot.
    void start_timer(guint& slot, guint ms, void (WebWindow::*fire)());
    static void stop_timer(guint& slot);
    void cancel_reload();
    void reload_after_pause();
    void cancel_hide_after_map();
    // Hides the window `ms` from now, unless a show comes first.
    void hide_after(guint ms);
    void hide_now();
    void show_without_focus();
    void veil_until_drawn();
    void veil_waited();
    bool drawn_throughout_area(cairo_t* cr) const;
    void unveil();
    void unveil_now();
    static gboolean on_drawn_veiled(GtkWidget*, cairo_t* cr, gpointer self);
    void paint_out_of_sight();
    void end_paint_out_of_sight();
    bool covers_part() const { return drawn_ != nullptr; }
    void apply_part();
    void release_held_events();
    void show_after_events();
    static void on_view_allocated(GtkWidget*, GdkRectangle* allocation, gpointer self);

    std::string label_;
    std::string page_;
    std::string token_;
    std::atomic<bool> open_{true};
    bool fixed_size_ = false;
    GdkRGBA background_{0, 0, 0, 1};
    bool page_requested_ = false;
    PageRestarts restarts_;
    guint reload_timer_ = 0;
    // Whether the display server has mapped the window (its map event came), which a window
    // manager does some time after GTK has shown it.
    bool x_mapped_ = false;
    bool showing_ = false;  // shown, and its map event not come yet
    // A hide asked for while a show was still on its way waits until the window was mapped, so
    // that a window shown and hidden at once really appears; the timer stands in for a map event
    // that never comes (the short wait after the map event shares its slot).
    bool hide_after_map_ = false;
    guint hide_after_map_timer_ = 0;
    bool ignore_cursor_events_ = false;
    // A window painted once while hidden: mapped outside the screen, out of the window manager's
    // hands, until the timer ends it (or the window is really shown or hidden).
    bool paint_while_hidden_ = false;
    bool painting_out_of_sight_ = false;
    guint out_of_sight_timer_ = 0;
    std::pair<int, int> place_before_painting_{0, 0};
    // A window that covers only what its page draws: its whole area as placed (logical pixels)
    // and the part covered (physical, relative to the area; empty: none). While the window
    // takes a new size, the page's events wait for its view to have it, so that nothing is
    // drawn shifted; the timer bounds that wait. A move alone waits for nothing.
    std::unique_ptr<DrawnArea> drawn_;
    std::pair<int, int> area_place_{0, 0};
    std::pair<int, int> area_size_{1, 1};
    PhysicalRect part_{};
    bool part_told_ = false;      // the page was sent the part it is shown in
    bool nothing_drawn_ = true;   // the part is the one before drawing, which follows the area's size
    bool holding_events_ = false;
    std::pair<int, int> part_size_{1, 1};
    // The window's place and size last asked for (logical, on the screen), none before the first.
    std::optional<std::array<int, 4>> part_asked_;
    std::vector<PageEvent> held_events_;
    guint hold_timer_ = 0;
    // Shown again, a window veiled until drawn is cleared over after every draw until its page
    // reports a drawing of what it shows now and a draw's picture is drawn throughout the area
    // the page paints whole, or the timer ends the wait.
    bool veil_on_show_ = false;
    bool veil_armed_ = false;  // the next show is veiled
    bool veiled_ = false;
    bool reported_ = false;      // the page has reported a drawing since the show
    bool veil_overdue_ = false;  // the report is late: a picture drawn throughout is enough
    std::optional<std::array<int, 4>> opaque_;  // the last reported area the page paints whole
    guint veil_timer_ = 0;
    guint show_pending_ = 0;  // the idle source of a show that waits for the events posted before it
    // Where the window's frame was last seen (logical pixels), kept while the window moves.
    std::optional<std::pair<int, int>> known_place_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    MessageHandler on_message_;
    struct Press {
        guint button = 0;
        int root_x = 0;
        int root_y = 0;
        guint32 time = 0;
        bool down = false;
    } press_;
};

}  // namespace kavri::shell
