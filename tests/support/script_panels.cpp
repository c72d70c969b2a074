/*
 * Inspects the application's GTK message dialogs from a test thread and drives them through the X
 * server with xdotool. shown_panels posts a scan of the toplevels to the main thread and waits for
 * its answer on a promise; describe turns each mapped message dialog into a ShownPanel;
 * wait_for_panels polls that scan until the panels have settled; the key, text and click helpers
 * act as a user would.
 */
#include "script_panels.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <future>
#include <thread>

#include "loopback_server.h"

namespace velmora::test {

namespace {

// Depth first with each parent before its children, so describe meets the widgets in tree order
// and later ones overwrite its single fields such as entry_text.
void collect_widgets(GtkWidget* widget, std::vector<GtkWidget*>& out) {
  out.push_back(widget);
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c != nullptr; c = c->next) collect_widgets(GTK_WIDGET(c->data), out);
    g_list_free(children);
  }
}

ShownPanel describe(GtkWidget* dialog) {
  ShownPanel panel;
  gchar* text = nullptr;
  g_object_get(dialog, "text", &text, nullptr);
  panel.text = text != nullptr ? text : "";
  g_free(text);
  // Only visible labels of the message area count, so hidden ones add nothing to body.
  GList* lines = gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))));
  for (GList* l = lines; l != nullptr; l = l->next)
    if (GTK_IS_LABEL(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      panel.body.push_back(gtk_label_get_text(GTK_LABEL(l->data)));
  g_list_free(lines);
  const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
  panel.title = title != nullptr ? title : "";
  panel.modal = gtk_window_get_modal(GTK_WINDOW(dialog));
  panel.has_parent = gtk_window_get_transient_for(GTK_WINDOW(dialog)) != nullptr;
  panel.active = gtk_window_is_active(GTK_WINDOW(dialog));
  GtkWidget* default_widget = gtk_window_get_default_widget(GTK_WINDOW(dialog));
  std::vector<GtkWidget*> widgets;
  collect_widgets(dialog, widgets);
  for (GtkWidget* w : widgets) {
    // Checked before the button test because a check button is also a button; continue keeps it
    // out of buttons, and the last visible check button found wins.
    if (GTK_IS_CHECK_BUTTON(w) && gtk_widget_get_visible(w)) {
      GtkWidget* label = gtk_bin_get_child(GTK_BIN(w));
      panel.check_box = GTK_IS_LABEL(label) ? gtk_label_get_text(GTK_LABEL(label)) : "";
      panel.check_box_active = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w));
      continue;
    }
    if (GTK_IS_BUTTON(w) && gtk_widget_get_visible(w)) {
      const char* label = gtk_button_get_label(GTK_BUTTON(w));
      // Buttons without a text label are left out of buttons and cannot be the default_button.
      if (label == nullptr) continue;
      panel.buttons.push_back(label);
      if (w == default_widget) panel.default_button = label;
    }
    if (GTK_IS_ENTRY(w)) {
      panel.entry_text = gtk_entry_get_text(GTK_ENTRY(w));
      panel.entry_width = gtk_widget_get_allocated_width(w);
      panel.entry_height = gtk_widget_get_allocated_height(w);
      panel.entry_focused = gtk_widget_has_focus(w);
    }
  }
  // The X window id is set only for X11 windows; elsewhere xid keeps its default, and click_panel
  // needs it.
  if (GdkWindow* window = gtk_widget_get_window(dialog); window != nullptr && GDK_IS_X11_WINDOW(window))
    panel.xid = gdk_x11_window_get_xid(window);
  return panel;
}

}  // namespace

std::vector<ShownPanel> shown_panels(const shell::AppHandle& app) {
  // The promise lives in a shared pointer so the posted lambda still holds it if this function has
  // already given up waiting and returned.
  auto result = std::make_shared<std::promise<std::vector<ShownPanel>>>();
  auto future = result->get_future();
  auto posted = app.run_on_main_thread([result] {
    std::vector<ShownPanel> panels;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next)
      if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data)))
        panels.push_back(describe(GTK_WIDGET(w->data)));
    g_list_free(windows);
    result->set_value(std::move(panels));
  });
  // A post that failed and a main thread that did not answer within 60 s both give an empty list,
  // the same as no panels shown.
  if (!posted || future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return {};
  return future.get();
}

namespace {

std::optional<std::vector<ShownPanel>> wait_for_panels(const shell::AppHandle& app, std::size_t count,
                                                       std::chrono::milliseconds timeout, bool focused) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto panels = shown_panels(app);
    // Mapped, laid out, and (for a panel that takes the focus) focused.
    bool settled = panels.size() == count;
    // Settled means exactly `count` panels, each active when focus is required, and each entry
    // laid out with a width above 0; one panel whose entry still has width 0 keeps the loop
    // polling.
    for (const auto& p : panels) settled = settled && (p.active || !focused) && (!p.entry_text || p.entry_width > 0);
    if (settled) return panels;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

}  // namespace

std::optional<std::vector<ShownPanel>> wait_for_panels(const shell::AppHandle& app, std::size_t count,
                                                       std::chrono::milliseconds timeout) {
  return wait_for_panels(app, count, timeout, true);
}

std::optional<std::vector<ShownPanel>> wait_for_shown_panels(const shell::AppHandle& app, std::size_t count,
                                                             std::chrono::milliseconds timeout) {
  return wait_for_panels(app, count, timeout, false);
}

// --clearmodifiers releases modifiers held at the time so they do not change the keys sent.
void press_keys(const std::string& keys) { run_command("xdotool key --clearmodifiers " + keys); }

// The text goes inside single quotes on the shell line, typed with 5 ms between characters.
void type_text(const std::string& text) { run_command("xdotool type --delay 5 '" + text + "'"); }

// --sync waits until the pointer has reached the spot before clicking, at (4, 4) relative to the
// panel's X window.
void click_panel(const ShownPanel& panel) {
  // The top left corner lies in the panel's border, on none of its widgets.
  run_command("xdotool mousemove --sync --window " + std::to_string(panel.xid) + " 4 4 click 1");
}

}  // namespace velmora::test
