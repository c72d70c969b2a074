// The shell's own handling of files dropped on a web view: the drop is taken before WebKit
// sees it (so the page does not navigate to the file) and reaches the page as the event
// "velmora://drag-drop" with the local paths. Web views without it leave drops to WebKit.

#include "shell/gtk/runtime.h"

namespace velmora::shell::gtk {

namespace {

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_files(GdkDragContext* context) {
  for (GList* target = gdk_drag_context_list_targets(context); target != nullptr; target = target->next)
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list()) return true;
  return false;
}

// Handlers connected with g_signal_connect run before WebKit's class handlers, so returning
// TRUE (or stopping the emission) keeps the drag away from the page.
gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!offers_files(context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  if (offers_files(context)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  if (!offers_files(context)) return FALSE;
  static_cast<WebviewRecord*>(data)->drop_pending = true;
  gtk_drag_get_data(widget, context, uri_list(), time);
  return TRUE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                  guint time, gpointer data) {
  auto* webview = static_cast<WebviewRecord*>(data);
  if (!webview->drop_pending) return;  // a drag of the page's own, for WebKit
  webview->drop_pending = false;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(selection);
  for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
    if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  if (paths.empty()) return;
  guarded("drop", [&] { webview->rt->on_files_dropped(webview->label, std::move(paths)); });
}

}  // namespace

void GtkRuntime::connect_drag_drop(WebviewRecord& webview) {
  GtkWidget* widget = GTK_WIDGET(webview.view.get());
  webview.signals.push_back(connect(widget, "drag-motion", on_drag_motion, &webview));
  webview.signals.push_back(connect(widget, "drag-leave", on_drag_leave, &webview));
  webview.signals.push_back(connect(widget, "drag-drop", on_drag_drop, &webview));
  webview.signals.push_back(connect(widget, "drag-data-received", on_drag_data, &webview));
}

void GtkRuntime::on_files_dropped(const std::string& label, std::vector<std::string> paths) {
  auto sent = AppHandle(shared_from_this()).emit_to(label, "velmora://drag-drop", nlohmann::json{{"paths", std::move(paths)}}.dump());
  if (!sent) g_warning("drop on %s: %s", label.c_str(), sent.error().message.c_str());
}

}  // namespace velmora::shell::gtk
