// Hosted pages (WebviewOptions::hosted): the web pages of remote servers that the application
// keeps open side by side. Measured under Xvfb, each web view kept about 120 MiB once visited
// when every view had a web process of its own. Hosted pages therefore share one web process
// (each new hosted view is a related view of an existing one); an extra visited page then
// costs about 45 MiB, most of it what accelerated compositing keeps for the page (its tiles
// and compositor, also while the view is hidden; without compositing it was about 12 MiB, but
// a long page scrolled several times less smoothly). bench/app/memory.cpp and
// bench/app/scroll.cpp measure it.
//
// Sharing a process means that one crash ends every hosted page at once. Each of them reloads
// its page once after a crash (WebKit then starts a process per page: the sharing is lost
// until those views go). A process that keeps crashing (kMaxRecoveries crashes answered within
// kRecoveryWindow) is left down rather than restarted over and over. The user's reload brings
// such a page back: a script run in it (as "reload" is) loads the page again instead, since a
// page without its process runs no script.

#include "shell/gtk/runtime.h"

namespace velmora::shell::gtk {

namespace {

constexpr std::size_t kMaxRecoveries = 2;
constexpr std::chrono::seconds kRecoveryWindow{60};

void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* webview = static_cast<WebviewRecord*>(data);
  guarded("web-process-terminated", [&] { webview->rt->on_hosted_process_terminated(*webview, reason); });
}

// A page committed after a crash has its process again.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<WebviewRecord*>(data)->left_down = false;
}

}  // namespace

WebKitWebView* GtkRuntime::hosted_process_peer() const {
  for (const auto& [label, webview] : webviews_)
    if (webview->hosted) return webview->view.get();
  return nullptr;
}

void GtkRuntime::prepare_hosted(WebviewRecord& webview) {
  webview.hosted = true;
  webview.signals.push_back(connect(webview.view.get(), "web-process-terminated", on_terminated, &webview));
  webview.signals.push_back(connect(webview.view.get(), "load-changed", on_load_changed, &webview));
}

void GtkRuntime::on_hosted_process_terminated(WebviewRecord& webview, WebKitWebProcessTerminationReason reason) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // ended on purpose
  // Every page of the process reports the same crash before the loop turns again: decide
  // once, for the first of them, and close the turn from a source that runs next.
  HostedCrashes& crashes = hosted_crashes_;
  if (!crashes.in_turn) {
    crashes.in_turn = true;
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(crashes.recovered, [&](auto at) { return now - at > kRecoveryWindow; });
    crashes.reload = crashes.recovered.size() < kMaxRecoveries;
    if (crashes.reload) crashes.recovered.push_back(now);
    auto self = std::static_pointer_cast<GtkRuntime>(shared_from_this());
    g_idle_add_full(
        G_PRIORITY_HIGH,
        +[](gpointer data) -> gboolean {
          (*static_cast<std::shared_ptr<GtkRuntime>*>(data))->hosted_crashes_.in_turn = false;
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<GtkRuntime>(std::move(self)),
        +[](gpointer data) { delete static_cast<std::shared_ptr<GtkRuntime>*>(data); });
  }
  webview.left_down = !crashes.reload;
  if (crashes.reload) webkit_web_view_reload(webview.view.get());
}

}  // namespace velmora::shell::gtk
