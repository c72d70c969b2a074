#include "frame/downloads.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "frame/text.h"
#include "shell/file_names.h"

namespace velmora::frame {

namespace {

// stat(2) rather than lstat(2): a link to an existing file counts as that file. A dangling
// link counts as free here; the backend's no-replace move still refuses to put a file there.
bool entry_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The last component of a path, as the server suggested the name: nothing for "/", "", or a
// path that ends in "..". Trailing separators and "." components are skipped.
std::optional<std::string> last_component(const std::filesystem::path& path) {
  std::optional<std::string> last;
  for (const auto& part : path) {
    const std::string text = part.string();
    if (text.empty() || text == "." || part == path.root_directory() || part == path.root_name()) continue;
    last = text;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

// Steps shared by both hooks; false when the download is to be cancelled.
bool place_download(const shell::AppHandle& app, shell::DownloadEvent& event) {
  auto dir = app.download_dir();
  auto name = last_component(event.destination);
  if (!dir || !name) return true;  // the shell's own proposal stands
  auto path = unique_download_path(*dir, to_utf8_lossy(*name));
  if (!path) return false;  // no free name: never overwrite, so nothing is saved
  event.destination = *path;
  return true;
}

[[noreturn]] void fatal(const char* message) {
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace

std::optional<std::filesystem::path> unique_download_path(const std::filesystem::path& dir, const std::string& name) {
  std::filesystem::path candidate = dir / name;
  if (!entry_exists(candidate)) return candidate;
  for (unsigned n = 1; n <= DUPLICATE_NAME_LIMIT; ++n) {
    candidate = dir / shell::numbered_file_name(name, n);
    if (!entry_exists(candidate)) return candidate;
  }
  return std::nullopt;
}

bool on_instance_download(const InstanceDownloadHandler& handler, const shell::Webview&, shell::DownloadEvent& event) {
  if (event.kind == shell::DownloadEvent::Kind::Finished) return true;
  return place_download(handler.app, event);
}

bool on_viewer_download(const ViewerDownloadHandler& handler, const shell::Webview&, shell::DownloadEvent& event) {
  if (event.kind == shell::DownloadEvent::Kind::Finished) return true;
  const bool proceed = place_download(handler.app, event);
  try {
    std::thread(close_viewer_later, ViewerCloseTask{handler.app, handler.label, handler.closing}).detach();
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
  return proceed;
}

void close_viewer_later(ViewerCloseTask task) {
  std::this_thread::sleep_for(VIEWER_CLOSE_DELAY);
  // Threads of downloads started together wake together: only the first asks for the close.
  if (task.closing && task.closing->exchange(true)) return;
  auto viewer = task.app.get_webview_window(task.label);
  if (!viewer) return;  // closed by the user or by an earlier download
  (void)viewer->window().close();  // a window that has just gone needs no closing
}

bool InstanceDownloadHandler::operator()(const shell::Webview& webview, shell::DownloadEvent& event) const {
  return on_instance_download(*this, webview, event);
}

bool ViewerDownloadHandler::operator()(const shell::Webview& webview, shell::DownloadEvent& event) const {
  return on_viewer_download(*this, webview, event);
}

}  // namespace velmora::frame
