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
//
// A panel takes the keyboard focus only when the user is at its page: the page shows in its
// window and that window has the focus. A hidden instance's page, or a viewer behind the window
// the user types in, would otherwise catch the keys meant for another page, and a Return would
// answer it. Such a panel opens without the focus and takes it when the user goes to its page
// (switches to it, or to its window) or clicks the panel.

#include "frame/panels.h"

#include <webkit2/webkit2.h>

#include <chrono>
#include <string>
#include <string_view>

#include "frame/navigation.h"
#include "platform/url/url.h"

namespace velmora::frame {

namespace {

constexpr const char* ATTACHED_KEY = "velmora-script-panels";
constexpr const char* PACE_KEY = "velmora-panel-pace";  // the web view's PanelPace
// The address the web view was opened with (a std::string), which names the instance for pages
// that have no host of their own.
constexpr const char* HOME_KEY = "velmora-panel-home";
// A page decides how long its message is; a label of megabytes would stall the whole program
// behind a dialog taller than any screen.
constexpr glong MAX_SHOWN_CHARACTERS = 4000;

struct Panel {
  WebKitScriptDialog* script = nullptr;  // referenced until answered
  WebKitScriptDialogType type = WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* dialog = nullptr;
  GtkWidget* entry = nullptr;      // prompt only
  GtkWidget* block_box = nullptr;  // the check box that blocks further panels, when offered
  GtkGesture* click = nullptr;     // a click anywhere on the panel gives it the focus
  WebKitWebView* view = nullptr;
  GtkWindow* window = nullptr;  // the page's window, when it has one
  gulong view_destroy = 0, view_map = 0, view_unmap = 0, window_active = 0;
  bool view_had_focus = false;  // the page's web view had its window's focus when the panel opened
  // The panel was given the focus since its page last came on screen; until the page goes, the
  // user may turn to its window without the panel taking the focus back.
  bool focus_given = false;
  bool had_focus_when_answered = false;
  bool answered = false;
};

PanelPace* pace_of(WebKitWebView* view) { return static_cast<PanelPace*>(g_object_get_data(G_OBJECT(view), PACE_KEY)); }

const std::string* home_of(WebKitWebView* view) {
  return static_cast<const std::string*>(g_object_get_data(G_OBJECT(view), HOME_KEY));
}

// Keeps the web view's first address with a host: the one its creator gave it, before the page
// could go anywhere else.
void remember_home(WebKitWebView* view) {
  if (home_of(view) != nullptr) return;
  const char* address = webkit_web_view_get_uri(view);
  auto url = platform::url::Url::parse(address != nullptr ? address : "");
  if (!url || url->host().empty()) return;
  g_object_set_data_full(G_OBJECT(view), HOME_KEY, new std::string(url->href()),
                         [](gpointer home) { delete static_cast<std::string*>(home); });
}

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

// The host that names a page, with its port when the address names one; empty for none.
std::string named_host(const platform::url::Url& url) {
  if (url.scheme() == "blob") {
    // A blob has the origin of the page that made it, which its address wraps (URL Standard,
    // "origin" of a blob URL): only an http(s) one names a host.
    auto inner = platform::url::Url::parse(url.pathname());
    if (!inner || !is_web_scheme(inner->scheme())) return {};
    return inner->host();
  }
  return url.host();
}

// Whether the user is at the page: its web view shows in its window, and that window has the
// keyboard focus.
bool user_at(WebKitWebView* view) {
  if (view == nullptr || !gtk_widget_is_drawable(GTK_WIDGET(view))) return false;
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return GTK_IS_WINDOW(toplevel) && gtk_window_is_active(GTK_WINDOW(toplevel));
}

void give_focus(Panel& panel) {
  panel.focus_given = true;
  gtk_window_present(GTK_WINDOW(panel.dialog));
}

// The page came on screen (a switch to its instance): the user is at it when its window has the
// focus. Connected after GTK's own handler, which marks the web view mapped.
void on_view_map(GtkWidget*, gpointer data) {
  auto* panel = static_cast<Panel*>(data);
  if (!panel->answered && user_at(panel->view)) give_focus(*panel);
}

void on_view_unmap(GtkWidget*, gpointer data) { static_cast<Panel*>(data)->focus_given = false; }

// The user turned to the page's window.
void on_window_active(GObject*, GParamSpec*, gpointer data) {
  auto* panel = static_cast<Panel*>(data);
  if (!panel->answered && !panel->focus_given && user_at(panel->view)) give_focus(*panel);
}

// A window manager gives a clicked window the focus; without one, nothing would.
void on_panel_pressed(GtkGestureMultiPress*, gint, gdouble, gdouble, gpointer data) {
  auto* panel = static_cast<Panel*>(data);
  if (!gtk_window_is_active(GTK_WINDOW(panel->dialog))) give_focus(*panel);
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
  panel->had_focus_when_answered = gtk_window_is_active(GTK_WINDOW(dialog));
  answer(*panel, response == GTK_RESPONSE_OK);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_panel_destroy(GtkWidget*, gpointer data) {
  auto* panel = static_cast<Panel*>(data);
  answer(*panel, false);
  if (panel->window != nullptr) {
    g_signal_handler_disconnect(panel->window, panel->window_active);
    g_object_remove_weak_pointer(G_OBJECT(panel->window), reinterpret_cast<gpointer*>(&panel->window));
  }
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
      // The keys go back to the window the panel took them from, as a window manager hands them
      // back from a dialog that goes; without one, they would reach no window at all.
      if (panel->had_focus_when_answered && GTK_IS_WINDOW(toplevel)) gtk_window_present(GTK_WINDOW(toplevel));
    }
    g_signal_handler_disconnect(panel->view, panel->view_destroy);
    g_signal_handler_disconnect(panel->view, panel->view_map);
    g_signal_handler_disconnect(panel->view, panel->view_unmap);
    g_object_remove_weak_pointer(G_OBJECT(panel->view), reinterpret_cast<gpointer*>(&panel->view));
  }
  g_object_unref(panel->click);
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
  remember_home(view);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (PanelPace* pace = pace_of(view)) pace->new_document();
}

GtkWidget* add_button(GtkWidget* dialog, const char* text, gint response) {
  return gtk_dialog_add_button(GTK_DIALOG(dialog), text, response);
}

// The first line of the panel's body names who asks: unlike the title, which only a window
// manager draws, it shows wherever the panel does. Aligned as the message below it.
void add_host_line(GtkWidget* dialog, const std::string& host) {
  if (host.empty()) return;
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GtkWidget* line = gtk_label_new(host.c_str());
  PangoAttrList* bold = pango_attr_list_new();
  pango_attr_list_insert(bold, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  gtk_label_set_attributes(GTK_LABEL(line), bold);
  pango_attr_list_unref(bold);
  gtk_label_set_line_wrap(GTK_LABEL(line), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(line), PANGO_WRAP_WORD_CHAR);
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  if (children != nullptr && GTK_IS_LABEL(children->data)) {
    GtkWidget* message = GTK_WIDGET(children->data);
    gtk_widget_set_halign(line, gtk_widget_get_halign(message));
    gtk_label_set_xalign(GTK_LABEL(line), gtk_label_get_xalign(GTK_LABEL(message)));
    gtk_label_set_max_width_chars(GTK_LABEL(line), gtk_label_get_max_width_chars(GTK_LABEL(message)));
  }
  g_list_free(children);
  gtk_box_pack_start(GTK_BOX(area), line, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(area), line, 0);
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
  // Who asks, as the engine reports the page's address; never what the page says of itself.
  const char* address = webkit_web_view_get_uri(view);
  const std::string* home = home_of(view);
  const std::string host = panel_title(address != nullptr ? address : "", home != nullptr ? *home : "");
  // A window of its own over the page's window, not a sheet of it, and modal for no window:
  // a page that shows its panels without end must not lock the program.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_OTHER,
                                             GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), host.c_str());
  add_host_line(dialog, host);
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
  panel->view_map = g_signal_connect_after(view, "map", G_CALLBACK(on_view_map), panel);
  panel->view_unmap = g_signal_connect(view, "unmap", G_CALLBACK(on_view_unmap), panel);
  if (parent != nullptr) {
    panel->window = parent;
    g_object_add_weak_pointer(G_OBJECT(parent), reinterpret_cast<gpointer*>(&panel->window));
    panel->window_active = g_signal_connect(parent, "notify::is-active", G_CALLBACK(on_window_active), panel);
  }
  // Pressed anywhere, the buttons and the field included: the gesture sees the press before
  // they do and lets it through.
  panel->click = gtk_gesture_multi_press_new(dialog);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(panel->click), GTK_PHASE_CAPTURE);
  g_signal_connect(panel->click, "pressed", G_CALLBACK(on_panel_pressed), panel);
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
  const bool at_page = user_at(view);
  // Shown without the focus, a window manager also leaves the keys where they are.
  gtk_window_set_focus_on_map(GTK_WINDOW(dialog), at_page);
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(focus);  // where the keys go once the panel has the focus
  if (at_page) give_focus(*panel);
  return TRUE;
}

}  // namespace

std::string panel_title(std::string_view page_address, std::string_view instance_address) {
  auto page = platform::url::Url::parse(page_address);
  if (page)
    if (std::string host = named_host(*page); !host.empty()) return host;
  // A page without a host of its own was put there by the instance's page: it speaks for it.
  if (auto instance = platform::url::Url::parse(instance_address))
    if (std::string host = named_host(*instance); !host.empty()) return host;
  return page ? std::string(page->scheme()) + ":" : std::string();
}

void attach_ui_delegate(void* native_webview) {
  if (native_webview == nullptr || !WEBKIT_IS_WEB_VIEW(native_webview)) return;
  GObject* view = G_OBJECT(native_webview);
  if (g_object_get_data(view, ATTACHED_KEY) != nullptr) return;  // once per web view
  g_object_set_data(view, ATTACHED_KEY, GINT_TO_POINTER(1));
  g_object_set_data_full(view, PACE_KEY, new PanelPace, [](gpointer pace) { delete static_cast<PanelPace*>(pace); });
  remember_home(WEBKIT_WEB_VIEW(view));
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

}  // namespace velmora::frame
