// Downloads of web views with a download hook. The record keeps the WebKitDownload and the
// hook, so a download runs on after its web view or window has gone.

#include "shell/gtk/runtime.h"

namespace velmora::shell::gtk {

namespace {

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* record = static_cast<DownloadRecord*>(data);
  return guarded("decide-destination", FALSE, [&]() -> gboolean {
    // Only the last component of the server's suggestion; never a path of its choosing.
    std::string name = std::filesystem::path(suggested != nullptr ? suggested : "").filename().string();
    if (name.empty() || name == "." || name == "..") name = "download";
    DownloadEvent event;
    event.kind = DownloadEvent::Kind::Requested;
    event.url = record->url;
    event.destination = record->download_dir / name;
    Webview webview(record->rt->shared_from_this(), record->webview_label);
    DownloadHandler hook = record->hook;
    if (!hook(webview, event)) {
      webkit_download_cancel(download);  // may finish the download (and drop the record) at once
      return TRUE;
    }
    webkit_download_set_destination(download, compat::download_destination_from_path(event.destination.string()).c_str());
    return TRUE;
  });
}

void on_failed(WebKitDownload*, GError*, gpointer data) { static_cast<DownloadRecord*>(data)->failed = true; }

void on_finished(WebKitDownload* download, gpointer data) {
  auto* record = static_cast<DownloadRecord*>(data);
  guarded("download finished", [&] { record->rt->download_done(download); });
}

}  // namespace

void GtkRuntime::download_started(WebKitDownload* download) {
  WebviewRecord* webview = find_webview(webkit_download_get_web_view(download));
  if (webview == nullptr || !webview->on_download) return;  // WebKit's own handling
  auto record = std::make_unique<DownloadRecord>();
  record->rt = this;
  record->download_dir = download_dir_impl().value_or(std::filesystem::path(g_get_home_dir()));
  record->webview_label = webview->label;
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  record->url = uri != nullptr ? uri : "";
  record->hook = webview->on_download;
  record->download = Ref<WebKitDownload>::share(download);
  record->signals.push_back(connect(download, "decide-destination", on_decide_destination, record.get()));
  record->signals.push_back(connect(download, "failed", on_failed, record.get()));
  record->signals.push_back(connect(download, "finished", on_finished, record.get()));
  downloads_.emplace(download, std::move(record));
}

void GtkRuntime::download_done(WebKitDownload* download) {
  auto it = downloads_.find(download);
  if (it == downloads_.end()) return;
  std::unique_ptr<DownloadRecord> record = std::move(it->second);
  downloads_.erase(it);
  DownloadEvent event;
  event.kind = DownloadEvent::Kind::Finished;
  event.url = record->url;
  event.success = !record->failed;
  if (event.success)
    event.final_path = std::filesystem::path(compat::download_destination_to_path(webkit_download_get_destination(download)));
  Webview webview(shared_from_this(), record->webview_label);
  record->hook(webview, event);
}

}  // namespace velmora::shell::gtk
