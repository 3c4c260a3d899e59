// How a window's page gets onto the screen, beside the window's own job: a window that covers
// only what its page draws, and a hidden window painted once out of sight.
#include "shell/web_window.hpp"

#include "shell/picture_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace kavri::shell {

void paint_clear(cairo_t* cr) {
    cairo_save(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
}

// How long a window painted while hidden stays mapped out of sight: time for its page to learn
// that it is shown, lay itself out and paint its first frame, also on a busy machine.
constexpr guint kOutOfSightMs = 1500;

// The engine lays out and paints a page only while its view is mapped; the first time costs far
// more than later ones (the page learns it is shown, its compositor and tiles are set up). So the
// window is mapped once outside the screen, as an override-redirect window that the window
// manager never sees: it takes no focus, appears in no list and covers nothing. Then it is
// withdrawn and put back where it would have been shown.
void WebWindow::paint_out_of_sight() {
    paint_while_hidden_ = false;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!open_ || gdk == nullptr || gtk_widget_get_visible(GTK_WIDGET(window_))) return;
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(window_, &x, &y);
    gtk_window_get_size(window_, &w, &h);
    place_before_painting_ = {x, y};
    painting_out_of_sight_ = true;
    gdk_window_set_override_redirect(gdk, TRUE);
    // Left of and above every screen; X positions are 16-bit.
    constexpr int kFar = -16000;
    gtk_window_move(window_, kFar - w, kFar - h);
    show_without_focus();
    start_timer(out_of_sight_timer_, kOutOfSightMs, &WebWindow::end_paint_out_of_sight);
}

void WebWindow::end_paint_out_of_sight() {
    if (!painting_out_of_sight_) return;
    painting_out_of_sight_ = false;
    stop_timer(out_of_sight_timer_);
    if (!open_) return;
    gtk_widget_hide(GTK_WIDGET(window_));
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_))) gdk_window_set_override_redirect(gdk, FALSE);
    gtk_window_move(window_, place_before_painting_.first, place_before_painting_.second);
}

// How long a window shown again waits at most for its page to report a drawing. Its page reports
// within a few frames on a quiet machine, but on a busy one only after a second or two (2.4 s with
// two busy loops beside it on each of two cores); the window shown before the report shows the
// picture from before the capture, in part.
constexpr guint kVeilMs = 3000;
// After that, how much longer it waits for a picture drawn throughout, with or without the report.
constexpr guint kVeilOverdueMs = 3000;

// Hidden, the engine keeps the window's last picture, and mapped again the window would show it
// (cut to the new size, or in part) for the frames before the page's first new one: after a
// question's capture, the bar came back partly drawn, with the answer before. So a window shown
// again is cleared over after each draw until its page says it has drawn what it shows now. One
// shown straight from its painting out of sight needs none: its picture is of the page as it is,
// and hidden and shown in one go, its page would not learn that it was hidden at all.
void WebWindow::veil_until_drawn() {
    if (!veil_on_show_ || !open_) return;
    veiled_ = true;
    reported_ = false;
    veil_overdue_ = false;
    start_timer(veil_timer_, kVeilMs, &WebWindow::veil_waited);
}

// The page's report can reach the window before the engine's frame that it speaks of, and a frame
// after it can still be partial: the engine's first frames after the map draw only what moved
// since the page was hidden (the working line, the foot), the rest of the page clear, until it
// repaints all of it, which the report cannot see. So the veil lifts at the first draw after the
// report whose picture is drawn throughout the area the page paints whole; the window draws at
// once, for a page that is still and sends no frame.
void WebWindow::page_drawn(std::optional<std::array<int, 4>> opaque) {
    if (!veiled_) return;
    reported_ = true;
    opaque_ = opaque;
    if (open_) gtk_widget_queue_draw(GTK_WIDGET(window_));
}

// Past the wait for the report, the first picture drawn throughout the area last reported lifts
// the veil; past the second, the window shows what it has.
void WebWindow::veil_waited() {
    if (!veiled_) return;
    if (veil_overdue_) {
        unveil();
        return;
    }
    veil_overdue_ = true;
    start_timer(veil_timer_, kVeilOverdueMs, &WebWindow::veil_waited);
    if (open_) gtk_widget_queue_draw(GTK_WIDGET(window_));
}

void WebWindow::unveil() {
    stop_timer(veil_timer_);
    if (!veiled_) return;
    unveil_now();
    if (open_) gtk_widget_queue_draw(GTK_WIDGET(window_));
}

void WebWindow::unveil_now() {
    stop_timer(veil_timer_);
    veiled_ = false;
    reported_ = false;
    veil_overdue_ = false;
}

// Reads back what this draw put in the area (window coordinates, cut to the window): a picture
// read from the draw itself is the one the screen gets, where the engine's next frame may differ.
bool WebWindow::drawn_throughout_area(cairo_t* cr) const {
    if (!opaque_) return true;
    const auto [ax, ay, aw, ah] = *opaque_;
    const int width = gtk_widget_get_allocated_width(GTK_WIDGET(window_));
    const int height = gtk_widget_get_allocated_height(GTK_WIDGET(window_));
    const int left = std::clamp(ax, 0, width), top = std::clamp(ay, 0, height);
    const int right = std::clamp(ax + aw, left, width), bottom = std::clamp(ay + ah, top, height);
    if (right <= left || bottom <= top) return true;
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, right - left, bottom - top);
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        return true;
    }
    double dx = 0, dy = 0;
    cairo_user_to_device(cr, &dx, &dy);
    cairo_t* copy = cairo_create(image);
    cairo_set_operator(copy, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(copy, cairo_get_group_target(cr), -(dx + left), -(dy + top));
    cairo_pattern_set_filter(cairo_get_source(copy), CAIRO_FILTER_NEAREST);
    cairo_paint(copy);
    cairo_destroy(copy);
    cairo_surface_flush(image);
    const int stride = cairo_image_surface_get_stride(image);
    const auto bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(bottom - top);
    const PictureRows rows{{cairo_image_surface_get_data(image), bytes}, stride, right - left, bottom - top};
    const bool whole = drawn_throughout(rows);
    cairo_surface_destroy(image);
    return whole;
}

gboolean WebWindow::on_drawn_veiled(GtkWidget*, cairo_t* cr, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    if (!window->veiled_) return FALSE;
    if ((window->reported_ || window->veil_overdue_) && window->drawn_throughout_area(cr)) {
        window->unveil_now();
        return FALSE;
    }
    paint_clear(cr);
    return FALSE;
}

void WebWindow::cover_only_drawn(std::unique_ptr<DrawnArea> drawn) {
    if (!open_) return;
    gtk_window_get_position(window_, &area_place_.first, &area_place_.second);
    gtk_window_get_size(window_, &area_size_.first, &area_size_.second);
    drawn_ = std::move(drawn);
    part_ = drawn_->before_drawing(size(), scale_factor());
    part_told_ = false;
    nothing_drawn_ = true;
    g_signal_connect_after(view_, "size-allocate", G_CALLBACK(&WebWindow::on_view_allocated), this);
    apply_part();
}

// The events already posted to the UI thread run first: their drawing moves the window while
// it is still hidden.
void WebWindow::show_after_events() {
    if (show_pending_ != 0) return;
    show_pending_ = g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer self) -> gboolean {
            auto* window = static_cast<WebWindow*>(self);
            window->show_pending_ = 0;
            if (!window->open_) return G_SOURCE_REMOVE;
            window->cancel_hide_after_map();
            if (!window->x_mapped_) window->showing_ = true;
            window->show_without_focus();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

// How long a page's events wait at most for the window to reach its new part.
constexpr guint kPartWaitMs = 100;

void WebWindow::apply_part() {
    if (!open_ || !covers_part()) return;
    const double scale = scale_factor();
    const auto logical = [scale](int physical) { return static_cast<int>(std::lround(physical / scale)); };
    // Nothing drawn: the smallest window, in the area's corner.
    int x = 0, y = 0, w = 1, h = 1;
    if (part_.width > 0 && part_.height > 0) {
        x = logical(part_.x);
        y = logical(part_.y);
        w = std::max(1, logical(part_.width));
        h = std::max(1, logical(part_.height));
    }
    int now_w = 0, now_h = 0;
    gtk_window_get_size(window_, &now_w, &now_h);
    const std::array<int, 4> asked{area_place_.first + x, area_place_.second + y, w, h};
    const bool changes = part_asked_ != asked;
    // A size and hints asked again, unchanged, still queue a layout: the window's frame clock runs
    // a frame for it, and the page's frame that follows waits up to a refresh interval after it.
    const bool same_size = part_asked_ && (*part_asked_)[2] == w && (*part_asked_)[3] == h && now_w == w && now_h == h;
    part_asked_ = asked;
    if (!same_size) {
        GdkGeometry hints{};
        hints.min_width = hints.max_width = w;
        hints.min_height = hints.max_height = h;
        gtk_window_set_geometry_hints(window_, nullptr, &hints,
                                      static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }
    gtk_window_move(window_, asked[0], asked[1]);
    if (!same_size) gtk_window_resize(window_, w, h);
    // On the screen already, it must get there before the page draws shifted; one still on its
    // way to the screen shows up where it was sent, and one asked to stay where it is, or going
    // away, has nothing to wait for (no configure event would come).
    if (!x_mapped_ || !changes || !gtk_widget_get_visible(GTK_WIDGET(window_))) return;
    // Moved at its size, it is told to the X server now rather than at GTK's next layout: every
    // frame the page draws from here on goes to the server over this same connection, after the
    // move, so the page need not wait for the server's answer.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (now_w == w && now_h == h && gdk != nullptr) {
        gdk_window_move(gdk, asked[0], asked[1]);
        gdk_display_flush(gdk_window_get_display(gdk));
        return;
    }
    // Resized, the view has its new size only when it is allocated.
    part_size_ = {w, h};
    holding_events_ = true;
    start_timer(hold_timer_, kPartWaitMs, &WebWindow::release_held_events);
}

void WebWindow::on_view_allocated(GtkWidget*, GdkRectangle* allocation, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    if (!window->holding_events_) return;
    if (allocation->width == window->part_size_.first && allocation->height == window->part_size_.second) {
        window->release_held_events();
    }
}

void WebWindow::release_held_events() {
    holding_events_ = false;
    stop_timer(hold_timer_);
    auto events = std::move(held_events_);
    held_events_.clear();
    for (auto& event : events) deliver_event(std::move(event));
}

std::optional<std::string> WebWindow::fit_part(std::string_view event, std::string_view payload) {
    if (!open_ || !covers_part()) return std::nullopt;
    const PhysicalSize area = size();
    auto part = drawn_->after(event, payload, area, scale_factor());
    if (part && *part != part_) {
        part_ = *part;
        part_told_ = false;
        nothing_drawn_ = false;
        apply_part();
    }
    // The page learns of a part once, before the first event it gets there.
    if (part_told_ || part_.width <= 0 || part_.height <= 0) return std::nullopt;
    part_told_ = true;
    return fmt::format(R"({{"x":{},"y":{},"width":{},"height":{},"area_width":{},"area_height":{}}})", part_.x,
                       part_.y, part_.width, part_.height, area.width, area.height);
}

}  // namespace kavri::shell
