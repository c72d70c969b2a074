// Hosted pages (WebviewOptions::hosted): the web pages of remote servers that the application
// keeps open side by side. Each runs in a web process of its own, with the hosted web views
// that name it as their peer (an instance page's viewer windows): pages of different servers
// never share an address space, and one page that hangs in a script, waits on a script panel
// or crashes holds up no other. The price is memory: a process per visited page, which
// bench/app/memory.cpp measures against the earlier single shared process.
//
// Starting a web process takes a few hundred milliseconds, which the first switch to an
// instance would wait for. While the frame expects another such page (an instance not visited
// yet), a spare web view of nobody's that has loaded only about:blank keeps a process ready,
// made once no hosted page is loading; the next hosted page of a process of its own is made as
// a related view of it, so WebKit puts it into that process, and the spare goes once the new
// page's first document is in. A spare serves one page only.
//
// A crash reloads the pages of that process once each (WebKit starts a process per page then).
// A process group (a page and its peers) that keeps crashing (kMaxRecoveries crashes answered
// within kRecoveryWindow) is left down rather than restarted over and over. The user's reload
// brings such a page back: a script run in it (as "reload" is) loads the page again instead,
// since a page without its process runs no script.

#include <algorithm>

#include "shell/gtk/runtime.h"

namespace velmora::shell::gtk {

namespace {

constexpr std::size_t kMaxRecoveries = 2;
constexpr std::chrono::seconds kRecoveryWindow{60};

void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* webview = static_cast<WebviewRecord*>(data);
  guarded("web-process-terminated", [&] { webview->rt->on_hosted_process_terminated(*webview, reason); });
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* webview = static_cast<WebviewRecord*>(data);
  guarded("hosted load-changed", [&] {
    if (event == WEBKIT_LOAD_COMMITTED) {
      webview->left_down = false;  // a page committed after a crash has its process again
      // The page's document now holds the process; the spare's own page can go.
      if (webview->process_holder) gtk_widget_destroy(GTK_WIDGET(webview->process_holder.get()));
      webview->process_holder = {};
    }
    if (event == WEBKIT_LOAD_FINISHED) webview->rt->prepare_spare_when_idle();
  });
}

}  // namespace

WebKitWebView* GtkRuntime::hosted_process_for(const WebviewOptions& options, WebviewRecord& webview) {
  if (!options.shares_process_with.empty()) {
    WebviewRecord* peer = find_webview(options.shares_process_with);
    if (peer != nullptr && peer->hosted) {
      webview.process_group = peer->process_group;
      return peer->view.get();
    }
  }
  webview.process_group = webview.label;
  if (!spare_) return nullptr;
  webview.process_holder = std::move(spare_->view);
  spare_.reset();  // its signals go with it; the holder is the record's now
  return webview.process_holder.get();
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
  HostedCrashes& crashes = hosted_crashes_[webview.process_group];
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
          for (auto& [group, turn] : (*static_cast<std::shared_ptr<GtkRuntime>*>(data))->hosted_crashes_)
            turn.in_turn = false;
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<GtkRuntime>(std::move(self)),
        +[](gpointer data) { delete static_cast<std::shared_ptr<GtkRuntime>*>(data); });
  }
  webview.left_down = !crashes.reload;
  if (crashes.reload) webkit_web_view_reload(webview.view.get());
}

void GtkRuntime::forget_gone_process_groups() {
  std::erase_if(hosted_crashes_, [&](const auto& entry) {
    return std::none_of(webviews_.begin(), webviews_.end(),
                        [&](const auto& webview) { return webview.second->process_group == entry.first; });
  });
}

// ---- The spare process ------------------------------------------------------------------------

void GtkRuntime::expect_hosted_webview_impl(bool expected) {
  (void)main_->call<bool>(
      [&] {
        spare_expected_ = expected;
        if (expected)
          prepare_spare_when_idle();
        else
          drop_spare();
        return true;
      },
      false);  // after the loop there is nothing to prepare
}

void GtkRuntime::prepare_spare_when_idle() {
  if (!spare_expected_ || spare_ || spare_source_ != 0) return;
  // A page that loads is busy enough; its end asks again.
  for (const auto& [label, webview] : webviews_)
    if (webview->hosted && webkit_web_view_is_loading(webview->view.get())) return;
  auto self = std::static_pointer_cast<GtkRuntime>(shared_from_this());
  spare_source_ = g_idle_add_full(
      G_PRIORITY_LOW,
      +[](gpointer data) -> gboolean {
        GtkRuntime& rt = **static_cast<std::shared_ptr<GtkRuntime>*>(data);
        rt.spare_source_ = 0;
        guarded("spare web process", [&] { rt.make_spare(); });
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<GtkRuntime>(std::move(self)),
      +[](gpointer data) { delete static_cast<std::shared_ptr<GtkRuntime>*>(data); });
}

void GtkRuntime::make_spare() {
  if (!spare_expected_ || spare_ || main_->state() != MainThread::State::Running) return;
  Spare spare;
  spare.view = Ref<WebKitWebView>::share(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                                      web_context(), nullptr)));
  // A spare whose process has died is of no use: make another.
  spare.signals.push_back(connect(
      spare.view.get(), "web-process-terminated",
      +[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
        guarded("spare web-process-terminated", [&] {
          auto* rt = static_cast<GtkRuntime*>(self);
          rt->drop_spare();
          rt->prepare_spare_when_idle();
        });
      },
      this));
  // Its process starts with its first load; about:blank is served without the network.
  webkit_web_view_load_uri(spare.view.get(), "about:blank");
  spare_ = std::move(spare);
}

void GtkRuntime::drop_spare() {
  if (spare_source_ != 0) g_source_remove(std::exchange(spare_source_, 0));
  if (!spare_) return;
  Ref<WebKitWebView> view = std::move(spare_->view);
  spare_.reset();
  gtk_widget_destroy(GTK_WIDGET(view.get()));  // its page closes, and with it the process
}

}  // namespace velmora::shell::gtk
