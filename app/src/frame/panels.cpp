// The one frame file that sees GTK and WebKit: it is handed the native web view.
//
// The engine hands each alert, confirm and prompt to the web view's "script-dialog" signal and
// keeps the page waiting until the dialog is closed. The panels answer asynchronously (the
// dialog is referenced and closed from the panel's response), so no nested main loop runs and
// a web view or window that goes while a panel is open simply ends the panel.

#include "frame/panels.h"

#include <webkit2/webkit2.h>

#include <string>

namespace velmora::frame {

namespace {

constexpr const char* ATTACHED_KEY = "velmora-script-panels";
// A page decides how long its message is; a label of megabytes would stall the whole program
// behind an application-modal dialog taller than any screen.
constexpr glong MAX_SHOWN_CHARACTERS = 4000;

struct Panel {
  WebKitScriptDialog* script = nullptr;  // referenced until answered
  WebKitScriptDialogType type = WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* dialog = nullptr;
  GtkWidget* entry = nullptr;  // prompt only
  WebKitWebView* view = nullptr;
  gulong view_destroy = 0;
  bool answered = false;
};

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

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  answer(*static_cast<Panel*>(data), response == GTK_RESPONSE_OK);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_panel_destroy(GtkWidget*, gpointer data) {
  auto* panel = static_cast<Panel*>(data);
  answer(*panel, false);
  if (panel->view != nullptr) {
    g_signal_handler_disconnect(panel->view, panel->view_destroy);
    g_object_remove_weak_pointer(G_OBJECT(panel->view), reinterpret_cast<gpointer*>(&panel->view));
  }
  delete panel;
}

// The page goes with its web view; its panel has nothing left to answer.
void on_view_destroy(GtkWidget*, gpointer data) { gtk_widget_destroy(static_cast<Panel*>(data)->dialog); }

GtkWidget* add_button(GtkWidget* dialog, const char* text, gint response) {
  return gtk_dialog_add_button(GTK_DIALOG(dialog), text, response);
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* script, gpointer) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM &&
      type != WEBKIT_SCRIPT_DIALOG_PROMPT)
    return FALSE;  // the leave-page question stays with the engine

  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent = gtk_widget_is_toplevel(toplevel) && GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  const std::string text = shown_text(webkit_script_dialog_get_message(script));
  // Modal for the whole program, placed over the page's window, not a sheet of it.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", text.c_str());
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
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), panel);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_panel_destroy), panel);
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(focus);
  gtk_window_present(GTK_WINDOW(dialog));
  return TRUE;
}

}  // namespace

void attach_ui_delegate(void* native_webview) {
  if (native_webview == nullptr || !WEBKIT_IS_WEB_VIEW(native_webview)) return;
  GObject* view = G_OBJECT(native_webview);
  if (g_object_get_data(view, ATTACHED_KEY) != nullptr) return;  // once per web view
  g_object_set_data(view, ATTACHED_KEY, GINT_TO_POINTER(1));
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
}

}  // namespace velmora::frame
