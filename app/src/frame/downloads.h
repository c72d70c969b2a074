#pragma once

// Where downloads go: a free name in the user's Downloads folder, for instance web views and
// viewer windows alike. A viewer window that starts a download closes itself shortly after.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "shell/shell.h"

namespace velmora::frame {

inline constexpr unsigned DUPLICATE_NAME_LIMIT = 999;
inline constexpr std::chrono::nanoseconds VIEWER_CLOSE_DELAY{600'000'000};

// `name` in `dir` when nothing exists there under it (symbolic links followed), else the first
// free "stem (n).ext" for n = 1 … DUPLICATE_NAME_LIMIT. Nothing when every one of them is taken:
// an existing file is never handed out.
std::optional<std::filesystem::path> unique_download_path(const std::filesystem::path& dir, const std::string& name);

// The download hook of an instance web view.
struct InstanceDownloadHandler {
  shell::AppHandle app;
  bool operator()(const shell::Webview& webview, shell::DownloadEvent& event) const;
};

// The download hook of a viewer window; `label` is the window's own. Every copy of one hook
// shares `closing`: whichever close thread wakes first closes the window, the others leave it.
struct ViewerDownloadHandler {
  shell::AppHandle app;
  std::string label;
  std::shared_ptr<std::atomic<bool>> closing = std::make_shared<std::atomic<bool>>(false);
  bool operator()(const shell::Webview& webview, shell::DownloadEvent& event) const;
};

// The job of one close thread, which owns it.
struct ViewerCloseTask {
  shell::AppHandle app;
  std::string label;
  std::shared_ptr<std::atomic<bool>> closing;
};

// Requested downloads go to a free name in the download directory; false (cancel) when there
// is none. Finished downloads are not followed.
bool on_instance_download(const InstanceDownloadHandler& handler, const shell::Webview& webview,
                          shell::DownloadEvent& event);
// As on_instance_download, and every requested download also starts a thread that closes the
// viewer window VIEWER_CLOSE_DELAY later. The process ends when that thread cannot be created.
bool on_viewer_download(const ViewerDownloadHandler& handler, const shell::Webview& webview,
                        shell::DownloadEvent& event);
// Waits VIEWER_CLOSE_DELAY, then asks the viewer window to close if it is still there.
void close_viewer_later(ViewerCloseTask task);

}  // namespace velmora::frame
