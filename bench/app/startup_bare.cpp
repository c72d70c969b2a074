// Start-up probe, the baseline: a bare WebKitGTK program, a GtkWindow of 1280x840 with one
// WebKitWebView loading the same rail page, whose page-script API is a stub that answers every
// call at once with an empty View. Prints "first_draw_epoch_ms=<ms>" like bench_startup_app.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <string_view>

// The probe script is the same one startup_app.cpp evaluates, so both probes read the first draw
// by the same test.
extern const std::string_view velmora_bench_index_html;
extern const std::string_view velmora_bench_probe_js;

namespace {

// Injected at document start into the top frame, ahead of the page's own scripts, so the page
// finds its API already in place. Every invoke resolves at once to an empty instance list.
const char* kStub = R"JS(
  window.__VELMORA__ = {
    core: { invoke: () => Promise.resolve({"instances": [], "active": "", "expanded": false}) },
    event: { listen: () => Promise.resolve(() => {}) },
  };
)JS";

// `pending` keeps at most one evaluation in flight. `drawn` stays 0 until the probe returns a
// number, and main reads 0 as failure.
struct Probe {
  WebKitWebView* view = nullptr;
  std::string script;
  bool pending = false;
  double drawn = 0;
};

void on_probed(GObject* source, GAsyncResult* result, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  probe->pending = false;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  // A script that threw leaves `drawn` at 0, so polling continues on the next tick.
  if (value == nullptr) return;
  if (jsc_value_is_number(value)) {
    probe->drawn = jsc_value_to_double(value);
    // Only a numeric result ends the loop; any other value is released and polled again.
    gtk_main_quit();
  }
  g_object_unref(value);
}

gboolean poll_probe(gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  // Removes the timer once a time has been read; otherwise this tick runs every 10 ms.
  if (probe->drawn != 0) return G_SOURCE_REMOVE;
  if (!probe->pending) {
    probe->pending = true;
    webkit_web_view_evaluate_javascript(probe->view, probe->script.c_str(), -1, nullptr, nullptr, nullptr, on_probed,
                                        probe);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 840);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* stub = webkit_user_script_new(kStub, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, stub);
  webkit_user_script_unref(stub);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), view);

  const std::string html(velmora_bench_index_html);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html.c_str(), nullptr);
  gtk_widget_show_all(window);

  // Lives on main's stack; the timer only fires inside gtk_main, while it exists.
  Probe probe{WEBKIT_WEB_VIEW(view), std::string(velmora_bench_probe_js)};
  g_timeout_add(10, poll_probe, &probe);
  gtk_main();
  // The window was closed before the probe returned a number.
  if (probe.drawn == 0) return 1;
  std::printf("first_draw_epoch_ms=%.3f\n", probe.drawn);
  return 0;
}
