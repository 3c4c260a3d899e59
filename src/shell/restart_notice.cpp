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

// `slot` holds the dialog while it is on the screen.
void show_dialog(GtkWindow* parent, GtkWidget*& slot) {
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_OK, "%s", kRestartedSentence);
    gtk_window_set_title(GTK_WINDOW(dialog), "Kavri");
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         *static_cast<GtkWidget**>(data) = nullptr;
                     }),
                     &slot);
    if (slot != nullptr) gtk_widget_destroy(slot);
    slot = dialog;
    gtk_widget_show(dialog);
}

constexpr const char* kGaveUpSentence =
    "Kavri's windows stopped working every time they were opened again, so Kavri stopped trying. "
    "You can try once more, or quit Kavri and start it again.";

enum Choice : int { kQuit = 1, kTryAgain = 2 };

}  // namespace

// The pages ended after every pause: empty windows would stay, white or see-through, so they go,
// and a dialog of its own offers the two ways on.
void App::Impl::pages_gave_up() {
    if (gave_up_dialog != nullptr) return;
    // This dialog says more than the pause's notice.
    notice_listened();
    if (notice_dialog != nullptr) gtk_widget_destroy(notice_dialog);
    for (auto& window : windows) (void)window->hide();
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                               kGaveUpSentence);
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Quit Kavri", kQuit, "Try again", kTryAgain, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kTryAgain);
    gtk_window_set_title(GTK_WINDOW(dialog), "Kavri");
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                         auto& impl = *static_cast<Impl*>(data);
                         impl.gave_up_dialog = nullptr;
                         gtk_widget_destroy(GTK_WIDGET(d));
                         if (response == kTryAgain) {
                             impl.load_pages_afresh();
                         } else {
                             // Quit, and a dialog closed without a choice: nothing is on screen.
                             impl.self->exit(0);
                         }
                     }),
                     this);
    gave_up_dialog = dialog;
    gtk_widget_show(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
}

void App::Impl::load_pages_afresh() {
    for (std::size_t i = 0; i < windows.size(); ++i) {
        windows[i]->load_afresh();
        const auto& config = options.config.windows[i];
        if (!config.visible) continue;
        (void)(config.focused ? windows[i]->show() : windows[i]->show_inactive());
    }
}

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
        show_dialog(first != nullptr && first->is_visible() ? first->gtk() : nullptr, impl.notice_dialog);
        return G_SOURCE_REMOVE;
    }, this);
}

void App::Impl::notice_listened() {
    if (notice_dialog_timer != 0) g_source_remove(notice_dialog_timer);
    notice_dialog_timer = 0;
}

}  // namespace kavri::shell
