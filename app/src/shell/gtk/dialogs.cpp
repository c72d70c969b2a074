// Message dialogs: a GtkMessageDialog shown without blocking the loop; the answer comes from
// its "response" signal.

#include "shell/gtk/runtime.h"

namespace velmora::shell::gtk {

namespace {

// Owned by the dialog's signal connections; freed with the last of them.
struct PendingDialog {
  DialogCallback callback;
  std::size_t buttons = 0;
  bool answered = false;
  GtkRuntime* rt = nullptr;
  std::optional<std::string> over;  // the window it sits on

  void answer(std::optional<std::size_t> button) {
    if (answered) return;
    answered = true;
    DialogCallback f = std::move(callback);
    if (f) guarded("dialog callback", [&] { f(button); });
  }
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  std::optional<std::size_t> button;
  if (response >= 0 && std::size_t(response) < pending->buttons) button = std::size_t(response);
  pending->answer(button);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// A dialog over a window acts like a sheet: that window's content takes no input while one is
// open, and every other window of the application goes on working. (A modal dialog would
// block every window of the application, since they share one window group.)
void set_sheet_open(WindowRecord& window, bool open) {
  window.sheets += open ? 1 : -1;
  if (window.content != nullptr) gtk_widget_set_sensitive(window.content, window.sheets == 0);
}

// Closed without a response (its parent went, for instance).
void on_destroy(GtkWidget*, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  if (pending->over)
    if (WindowRecord* window = pending->rt->find_window(*pending->over)) set_sheet_open(*window, false);
  pending->answer(std::nullopt);
}

void free_pending(gpointer data, GClosure*) { delete static_cast<PendingDialog*>(data); }

GtkMessageType message_type(MessageDialog::Level level) {
  switch (level) {
    case MessageDialog::Level::Warning: return GTK_MESSAGE_WARNING;
    case MessageDialog::Level::Error: return GTK_MESSAGE_ERROR;
    case MessageDialog::Level::Info: break;
  }
  return GTK_MESSAGE_INFO;
}

}  // namespace

void show_message_after_loop(const MessageDialog& dialog) {
  if (gdk_display_get_default() == nullptr) return;
  const std::string title = valid_utf8(dialog.title), message = valid_utf8(dialog.message);
  const bool titled = !title.empty();
  GtkWidget* widget = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), message_type(dialog.level), GTK_BUTTONS_NONE,
                                             "%s", titled ? title.c_str() : message.c_str());
  if (titled) {
    gtk_window_set_title(GTK_WINDOW(widget), title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s", message.c_str());
  }
  std::vector<std::string> buttons = dialog.buttons;
  if (buttons.empty()) buttons.push_back("OK");
  for (std::size_t i = 0; i < buttons.size(); ++i)
    gtk_dialog_add_button(GTK_DIALOG(widget), valid_utf8(buttons[i]).c_str(), gint(i));
  gtk_dialog_set_default_response(GTK_DIALOG(widget), 0);
  // The application's loop has ended: the dialog runs a loop of its own until it is answered.
  gtk_dialog_run(GTK_DIALOG(widget));
  gtk_widget_destroy(widget);
  while (gtk_events_pending()) gtk_main_iteration();  // lets the window go from the screen
}

Result<void> GtkRuntime::show_message_dialog_impl(MessageDialog dialog, DialogCallback callback) {
  return on_main<Result<void>>(
      [&]() -> Result<void> {
        dialog.title = valid_utf8(dialog.title);
        dialog.message = valid_utf8(dialog.message);
        for (auto& label : dialog.buttons) label = valid_utf8(label);
        WindowRecord* over = dialog.parent ? find_window(*dialog.parent) : nullptr;
        GtkWindow* parent = over != nullptr ? GTK_WINDOW(over->window.get()) : nullptr;
        const bool titled = !dialog.title.empty();
        GtkWidget* widget = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, message_type(dialog.level),
                                                   GTK_BUTTONS_NONE, "%s",
                                                   titled ? dialog.title.c_str() : dialog.message.c_str());
        if (titled) {
          gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
          gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s", dialog.message.c_str());
        }
        if (dialog.buttons.empty()) dialog.buttons.push_back("OK");
        for (std::size_t i = 0; i < dialog.buttons.size(); ++i)
          gtk_dialog_add_button(GTK_DIALOG(widget), dialog.buttons[i].c_str(), gint(i));
        gtk_dialog_set_default_response(GTK_DIALOG(widget), 0);
        // Not modal: the loop keeps running, and only the window it sits on waits for it.
        auto* pending = new PendingDialog{std::move(callback), dialog.buttons.size(), false, this, std::nullopt};
        if (over != nullptr) {
          pending->over = over->label;
          set_sheet_open(*over, true);
        }
        g_signal_connect(widget, "response", G_CALLBACK(on_response), pending);
        // The pending answer lives as long as the dialog's destroy connection.
        g_signal_connect_data(widget, "destroy", G_CALLBACK(on_destroy), pending, free_pending, GConnectFlags(0));
        gtk_widget_show(widget);
        return {};
      },
      loop_unavailable());
}

}  // namespace velmora::shell::gtk
