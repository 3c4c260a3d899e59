// Telling the person that the pages were loaded again after a pause: their web process had ended
// too often in a short time, so Kavri waited before it loaded them once more.
#include "shell/app_impl.hpp"

#include <nlohmann/json.hpp>

namespace kavri::shell {
namespace {

constexpr const char* kRestartedSentence =
    "Kavri's window stopped working several times in a row, so Kavri waited a moment and opened it again. "
    "If this keeps happening, quit Kavri and start it again.";

// The first page takes the notice when it listens for it; one that has not within this time
// cannot show it (it did not load, or stopped again), and a dialog of its own says it instead.
constexpr guint kNoticeWaitSeconds = 45;

void show_dialog(GtkWindow* parent) {
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_OK, "%s", kRestartedSentence);
    gtk_window_set_title(GTK_WINDOW(dialog), "Kavri");
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

}  // namespace

void App::Impl::first_page_reloaded(WebWindow& window, bool after_pause) {
    const std::string event(kPagesRestartedEvent);
    if (!after_pause) {
        // The pauses are over: a page loaded from now on has nothing to report.
        auto kept_notice = kept.latest(window.label(), event);
        if (kept_notice && kept_notice->text != "null") deliver(window, event, JsonText());
        return;
    }
    deliver(window, event, JsonText(nlohmann::json{{"message", kRestartedSentence}}));
    if (notice_dialog_timer != 0) g_source_remove(notice_dialog_timer);
    notice_dialog_timer = g_timeout_add_seconds(kNoticeWaitSeconds, [](gpointer data) -> gboolean {
        auto& impl = *static_cast<Impl*>(data);
        impl.notice_dialog_timer = 0;
        WebWindow* first = impl.windows.empty() ? nullptr : impl.windows.front().get();
        show_dialog(first != nullptr && first->is_visible() ? first->gtk() : nullptr);
        return G_SOURCE_REMOVE;
    }, this);
}

void App::Impl::notice_listened() {
    if (notice_dialog_timer != 0) g_source_remove(notice_dialog_timer);
    notice_dialog_timer = 0;
}

}  // namespace kavri::shell
