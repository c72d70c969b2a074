// The one frame file that sees GTK and WebKit: it is handed the native web view.
//
// The engine hands each alert, confirm and prompt to the web view's "script-dialog" signal and
// keeps the page waiting until the dialog is closed. The panels answer asynchronously (the
// dialog is referenced and closed from the panel's response), so no nested main loop runs and
// a web view or window that goes while a panel is open simply ends the panel.
//
// A panel holds up the page that asks, not the program: the page's web view takes no input
// while its panel is open, and everything else (the menu, Quit, closing a window, the other
// pages) goes on working. A page can show its panels one after another without end.

#include "frame/panels.h"

#include <webkit2/webkit2.h>

#include <chrono>
#include <string>
#include <string_view>

#include "platform/url/url.h"

namespace velmora::frame {

namespace {

constexpr const char* ATTACHED_KEY = "velmora-script-panels";
constexpr const char* PACE_KEY = "velmora-panel-pace";  // the web view's PanelPace
// A page decides how long its message is; a label of megabytes would stall the whole program
// behind a dialog taller than any screen.
constexpr glong MAX_SHOWN_CHARACTERS = 4000;

struct Panel {
  WebKitScriptDialog* script = nullptr;  // referenced until answered
  WebKitScriptDialogType type = WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* dialog = nullptr;
  GtkWidget* entry = nullptr;      // prompt only
  GtkWidget* block_box = nullptr;  // the check box that blocks further panels, when offered
  WebKitWebView* view = nullptr;
  gulong view_destroy = 0;
  bool view_had_focus = false;  // the page's web view had its window's focus when the panel opened
  bool answered = false;
};

PanelPace* pace_of(WebKitWebView* view) { return static_cast<PanelPace*>(g_object_get_data(G_OBJECT(view), PACE_KEY)); }

std::string shown_text(const char* text) {
  gchar* valid = g_utf8_make_valid(text != nullptr ? text : "", -1);
  std::string out = valid;
  if (g_utf8_strlen(valid, -1) > MAX_SHOWN_CHARACTERS) {
    out.assign(valid, std::size_t(g_utf8_offset_to_pointer(valid, MAX_SHOWN_CHARACTERS) - valid));
    out += "…";
  }
  g_free(valid);
  return out;
}

// Hands the answer to the engine, which lets the page go on. Only "OK" confirms; any other way
// out (Abbrechen, Escape, the panel or its web view going) is the negative answer.
void answer(Panel& panel, bool ok) {
  if (panel.answered) return;
  panel.answered = true;
  if (panel.type == WEBKIT_SCRIPT_DIALOG_CONFIRM) webkit_script_dialog_confirm_set_confirmed(panel.script, ok);
  // A prompt left without text answers null; "OK" answers the field's text, also an empty one.
  if (ok && panel.type == WEBKIT_SCRIPT_DIALOG_PROMPT && panel.entry != nullptr)
    webkit_script_dialog_prompt_set_text(panel.script, gtk_entry_get_text(GTK_ENTRY(panel.entry)));
  webkit_script_dialog_close(panel.script);
  webkit_script_dialog_unref(panel.script);
  panel.script = nullptr;
}

// The user's answer: a button, Return or Escape.
void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* panel = static_cast<Panel*>(data);
  if (panel->view != nullptr && !panel->answered) {
    const bool block =
        panel->block_box != nullptr && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(panel->block_box));
    if (PanelPace* pace = pace_of(panel->view)) pace->answered(std::chrono::steady_clock::now(), block);
  }
  answer(*panel, response == GTK_RESPONSE_OK);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_panel_destroy(GtkWidget*, gpointer data) {
  auto* panel = static_cast<Panel*>(data);
  answer(*panel, false);
  if (panel->view != nullptr) {
    GtkWidget* view = GTK_WIDGET(panel->view);
    GtkWidget* toplevel = gtk_widget_get_toplevel(view);
    // Nothing to give back when the page's window goes (the panel goes with it).
    if (!gtk_widget_in_destruction(view) && !gtk_widget_in_destruction(toplevel)) {
      gtk_widget_set_sensitive(view, TRUE);
      // The focus left the web view when it stopped taking input; it comes back unless another
      // widget of the window has taken it meanwhile.
      if (panel->view_had_focus && GTK_IS_WINDOW(toplevel) && gtk_window_get_focus(GTK_WINDOW(toplevel)) == nullptr)
        gtk_widget_grab_focus(view);
    }
    g_signal_handler_disconnect(panel->view, panel->view_destroy);
    g_object_remove_weak_pointer(G_OBJECT(panel->view), reinterpret_cast<gpointer*>(&panel->view));
  }
  delete panel;
}

// The page goes with its web view; its panel has nothing left to answer.
void on_view_destroy(GtkWidget*, gpointer data) { gtk_widget_destroy(static_cast<Panel*>(data)->dialog); }

// The text with GTK's mnemonic marker before the first occurrence of `at`.
std::string mnemonic_label(std::string_view text, std::string_view at) {
  std::string out(text);
  if (auto where = out.find(at); where != std::string::npos) out.insert(where, "_");
  return out;
}

// A new document in the web view: its panels are shown again.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (PanelPace* pace = pace_of(view)) pace->new_document();
}

GtkWidget* add_button(GtkWidget* dialog, const char* text, gint response) {
  return gtk_dialog_add_button(GTK_DIALOG(dialog), text, response);
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* script, gpointer) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM &&
      type != WEBKIT_SCRIPT_DIALOG_PROMPT)
    return FALSE;  // the leave-page question stays with the engine

  PanelPace* pace = pace_of(view);
  const auto now = std::chrono::steady_clock::now();
  // Blocked by the user: answered here and now, as "Abbrechen" would (alert goes on, confirm
  // gives false, prompt null).
  if (pace != nullptr && pace->blocked()) return TRUE;

  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent = gtk_widget_is_toplevel(toplevel) && GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  const std::string text = shown_text(webkit_script_dialog_get_message(script));
  const char* address = webkit_web_view_get_uri(view);
  const std::string title = panel_title(address != nullptr ? address : "");
  // A window of its own over the page's window, not a sheet of it, and modal for no window:
  // a page that shows its panels without end must not lock the program.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_OTHER,
                                             GTK_BUTTONS_NONE, "%s", text.c_str());
  // Who asks, as the engine reports the page's address; never what the page says of itself.
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // One of the application's windows, so its shortcuts (Quit among them) work in the panel too.
  if (parent != nullptr && gtk_window_get_application(parent) != nullptr)
    gtk_window_set_application(GTK_WINDOW(dialog), gtk_window_get_application(parent));
  // "OK" is the first button: rightmost, the default, and what Return chooses. Escape closes
  // the dialog, which answers as "Abbrechen" does.
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT) add_button(dialog, "Abbrechen", GTK_RESPONSE_CANCEL);
  GtkWidget* ok = add_button(dialog, "OK", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

  auto* panel = new Panel;
  panel->script = webkit_script_dialog_ref(script);
  panel->type = type;
  panel->dialog = dialog;
  panel->view = view;
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&panel->view));
  panel->view_destroy = g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroy), panel);
  // The page waits for its answer and takes no input meanwhile.
  panel->view_had_focus = gtk_widget_is_focus(GTK_WIDGET(view));
  gtk_widget_set_sensitive(GTK_WIDGET(view), FALSE);

  GtkWidget* focus = ok;
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    panel->entry = gtk_entry_new();
    // The theme's minimum height of an entry is above the field's 24 pixels.
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "entry { min-height: 0; padding-top: 0; padding-bottom: 0; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(panel->entry), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_widget_set_size_request(panel->entry, PROMPT_FIELD_WIDTH, PROMPT_FIELD_HEIGHT);
    gtk_widget_set_halign(panel->entry, GTK_ALIGN_START);
    gtk_entry_set_text(GTK_ENTRY(panel->entry), webkit_script_dialog_prompt_get_default_text(script) != nullptr
                                                    ? webkit_script_dialog_prompt_get_default_text(script)
                                                    : "");
    gtk_entry_set_activates_default(GTK_ENTRY(panel->entry), TRUE);
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    gtk_box_pack_start(GTK_BOX(area), panel->entry, FALSE, FALSE, 0);
    focus = panel->entry;
  }
  if (pace != nullptr && pace->offers_blocking(now)) {
    // Alt+U ticks it from the keyboard; the focus stays where it was.
    const std::string label = mnemonic_label(BLOCK_PANELS_TEXT, "unterdr");
    panel->block_box = gtk_check_button_new_with_mnemonic(label.c_str());
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    gtk_box_pack_start(GTK_BOX(area), panel->block_box, FALSE, FALSE, 0);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), panel);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_panel_destroy), panel);
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(focus);
  gtk_window_present(GTK_WINDOW(dialog));
  return TRUE;
}

}  // namespace

std::string panel_title(std::string_view page_address) {
  auto url = platform::url::Url::parse(page_address);
  if (!url) return {};
  if (std::string host = url->host(); !host.empty()) return host;
  return std::string(url->scheme()) + ":";
}

void attach_ui_delegate(void* native_webview) {
  if (native_webview == nullptr || !WEBKIT_IS_WEB_VIEW(native_webview)) return;
  GObject* view = G_OBJECT(native_webview);
  if (g_object_get_data(view, ATTACHED_KEY) != nullptr) return;  // once per web view
  g_object_set_data(view, ATTACHED_KEY, GINT_TO_POINTER(1));
  g_object_set_data_full(view, PACE_KEY, new PanelPace, [](gpointer pace) { delete static_cast<PanelPace*>(pace); });
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

}  // namespace velmora::frame
