// Downloads of web views with a download hook. The record keeps the WebKitDownload and the
// hook, so a download runs on after its web view or window has gone.
//
// The engine never writes to the name the hook chose: left to itself it removes its destination
// when a download fails, also a file that it did not create, and it would race with files that
// appear while a download runs. So it writes to a hidden part file of our own beside the
// destination, created exclusively by the engine (allow-overwrite stays off), and the finished
// file is moved into place without replacing anything.
//
// Once the last window has closed, the program waits for running downloads, but only for those
// that make progress: one that has received nothing for DOWNLOAD_STALL_LIMIT is given up, so a
// stalled or endless download cannot keep a process without windows alive.
//
// Part files outlive a run that was killed together with the engine's processes. A start
// removes those in the download folder that no running copy of the program still uses: each
// copy holds a shared lock (flock) on the folder of a download's part file from before it
// chooses the name until the download has ended, and the start removes part files only when it
// gets the folder's lock exclusively, that is, while no copy downloads into that folder.
// Otherwise they wait for a later start.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "platform/random/random.h"
#include "shell/file_names.h"
#include "shell/gtk/runtime.h"

namespace velmora::shell::gtk {

namespace {

constexpr unsigned NEXT_NAME_LIMIT = 999;
// How long a download may receive nothing, after the last window has closed, before it is given up.
constexpr std::chrono::seconds DOWNLOAD_STALL_LIMIT{30};

constexpr std::string_view PART_PREFIX = ".velmora-";
constexpr std::string_view PART_SUFFIX = ".part";
constexpr std::size_t PART_RANDOM_BYTES = 12;
// The engine writes the data beside its destination under this suffix and puts the file in
// place of the destination (which it creates empty at first) when the download is complete.
constexpr std::string_view ENGINE_DATA_SUFFIX = ".wkdownload";

// A part file's name, or the name of the engine's data file for one.
bool is_part_file_name(std::string_view name) {
  if (name.ends_with(ENGINE_DATA_SUFFIX)) name.remove_suffix(ENGINE_DATA_SUFFIX.size());
  if (name.size() != PART_PREFIX.size() + 2 * PART_RANDOM_BYTES + PART_SUFFIX.size()) return false;
  if (!name.starts_with(PART_PREFIX) || !name.ends_with(PART_SUFFIX)) return false;
  for (char c : name.substr(PART_PREFIX.size(), 2 * PART_RANDOM_BYTES))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Opens the folder and locks it with flock `operation`; nothing when it cannot be opened or
// locked, with errno telling why.
HeldLock lock_folder(const std::filesystem::path& path, int operation) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  int rc;
  do rc = ::flock(fd, operation);
  while (rc != 0 && errno == EINTR);
  if (rc == 0) return HeldLock(fd);
  const int error = errno;
  ::close(fd);
  errno = error;
  return {};
}

// The shared lock on the folder that a download's part file goes to. A start that removes
// leftovers holds the exclusive lock only while it goes through the folder, so this waits at
// most a moment; should that start be stuck, the download goes on without the lock.
HeldLock hold_folder(const std::filesystem::path& dir) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (HeldLock held = lock_folder(dir, LOCK_SH | LOCK_NB)) return held;
    if (errno != EWOULDBLOCK) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

bool entry_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// A hidden name of our own in `dir` under which nothing exists yet; nothing when the folder
// cannot be looked into.
std::optional<std::filesystem::path> part_file_in(const std::filesystem::path& dir) {
  static constexpr char digits[] = "0123456789abcdef";
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::uint8_t bytes[PART_RANDOM_BYTES];
    platform::random::fill(bytes);
    std::string name(PART_PREFIX);
    for (std::uint8_t b : bytes) {
      name += digits[b >> 4];
      name += digits[b & 0xf];
    }
    std::filesystem::path part = dir / (name + std::string(PART_SUFFIX));
    if (!entry_exists(part)) return part;
  }
  return std::nullopt;
}

// Moves `from` to `to` unless an entry exists there. EEXIST when one does.
int move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  // A file system without no-replace moves: claim the name exclusively, then replace only
  // that empty file of our own.
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  ::close(fd);
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  const int error = errno;
  ::unlink(to.c_str());
  return error;
}

// The finished part file goes to the chosen name, or to the next free number when that name
// was taken while the download ran. Nothing when no name is free or the move fails.
std::optional<std::filesystem::path> put_in_place(const DownloadRecord& record) {
  std::filesystem::path target = record.destination;
  int error = move_no_replace(record.part, target);
  for (unsigned n = 1; error == EEXIST && n <= NEXT_NAME_LIMIT; ++n) {
    target = record.destination.parent_path() / numbered_file_name(record.base_name, n);
    error = move_no_replace(record.part, target);
  }
  if (error != 0) return std::nullopt;
  return target;
}

// What the numbering goes on from: the suggested name when the hook chose it or one of its
// numbered forms, else the name the hook chose.
std::string base_name_of(const std::filesystem::path& destination, const std::string& suggested) {
  const std::string chosen = destination.filename().string();
  if (chosen == suggested) return suggested;
  for (unsigned n = 1; n <= NEXT_NAME_LIMIT; ++n)
    if (chosen == numbered_file_name(suggested, n)) return suggested;
  return chosen;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* record = static_cast<DownloadRecord*>(data);
  return guarded("decide-destination", FALSE, [&]() -> gboolean {
    // Only the last component of the server's suggestion; never a path of its choosing.
    std::string name = std::filesystem::path(suggested != nullptr ? suggested : "").filename().string();
    if (name.empty() || name == "." || name == "..") name = "download";
    // As text, and short enough that the file system takes it and its numbered forms: a name
    // it refused would only show up when the finished file is moved into place.
    name = fit_file_name(valid_utf8(name));
    DownloadEvent event;
    event.kind = DownloadEvent::Kind::Requested;
    event.url = record->url;
    event.destination = record->download_dir / name;
    Webview webview(record->rt->shared_from_this(), record->webview_label);
    DownloadHandler hook = record->hook;
    std::filesystem::path destination;
    bool proceed = hook(webview, event);
    if (proceed) {
      destination = event.destination.is_absolute() ? event.destination : record->download_dir / event.destination;
      // Like a browser, the folder is made when it is missing.
      std::error_code ec;
      std::filesystem::create_directories(destination.parent_path(), ec);
      proceed = !destination.filename().empty() && std::filesystem::is_directory(destination.parent_path(), ec);
    }
    std::optional<std::filesystem::path> part;
    if (proceed) {
      record->folder_lock = hold_folder(destination.parent_path());
      part = part_file_in(destination.parent_path());
    }
    if (!part) {
      record->folder_lock.release();
      webkit_download_cancel(download);  // may finish the download (and drop the record) at once
      return TRUE;
    }
    record->destination = destination;
    record->base_name = base_name_of(destination, name);
    record->part = *part;
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, compat::download_destination_from_path(record->part.string()).c_str());
    return TRUE;
  });
}

void on_created_destination(WebKitDownload*, gchar*, gpointer data) {
  static_cast<DownloadRecord*>(data)->part_created = true;
}

void on_failed(WebKitDownload*, GError*, gpointer data) { static_cast<DownloadRecord*>(data)->failed = true; }

void on_received_data(WebKitDownload*, guint64, gpointer data) {
  static_cast<DownloadRecord*>(data)->last_received = std::chrono::steady_clock::now();
}

void on_finished(WebKitDownload* download, gpointer data) {
  auto* record = static_cast<DownloadRecord*>(data);
  guarded("download finished", [&] { record->rt->download_done(download); });
}

// The engine reports a download whose connection dropped before the announced length as
// finished; such a file is cut short. With a content coding the announced length is that of
// the coded body, which says nothing about the decoded one.
bool cut_short(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (response == nullptr) return false;
  const guint64 announced = webkit_uri_response_get_content_length(response);
  if (announced == 0 || announced > guint64(G_MAXINT64)) return false;  // not announced
  if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
    const char* coding = soup_message_headers_get_one(headers, "Content-Encoding");
    if (coding != nullptr && *coding != '\0' && g_ascii_strcasecmp(coding, "identity") != 0) return false;
  }
  return webkit_download_get_received_data_length(download) < announced;
}

// Removes the part file and the engine's data file beside it, and only when the engine made
// the part file: a name that was somebody else's stays untouched. The engine removes both of a
// failed or cancelled download itself too, but only in its own process and in its own time.
void remove_part(const DownloadRecord& record) {
  if (!record.part_created) return;
  // Either may have gone already.
  ::unlink(record.part.c_str());
  ::unlink((record.part.string() + std::string(ENGINE_DATA_SUFFIX)).c_str());
}

// Ends a running download here and now: what the engine reports of it afterwards no longer
// reaches us, and its files go.
void drop(WebKitDownload* download, DownloadRecord& record) {
  record.signals.clear();
  webkit_download_cancel(download);
  remove_part(record);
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
  record->last_received = std::chrono::steady_clock::now();
  record->signals.push_back(connect(download, "decide-destination", on_decide_destination, record.get()));
  record->signals.push_back(connect(download, "created-destination", on_created_destination, record.get()));
  record->signals.push_back(connect(download, "failed", on_failed, record.get()));
  record->signals.push_back(connect(download, "received-data", on_received_data, record.get()));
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
  if (!record->failed && record->part_created && !cut_short(download)) event.final_path = put_in_place(*record);
  event.success = event.final_path.has_value();
  if (!event.success) remove_part(*record);
  Webview webview(shared_from_this(), record->webview_label);
  record->hook(webview, event);
  quit_when_nothing_is_left();
}

void GtkRuntime::remove_leftover_part_files() {
  const std::optional<std::filesystem::path> dir = download_dir_impl();
  if (!dir) return;
  // Not there, on a file system without flock, or a copy downloads into it: nothing goes now.
  const HeldLock folder = lock_folder(*dir, LOCK_EX | LOCK_NB);
  if (!folder) return;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(*dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const std::filesystem::path path = it->path();
    struct stat info {};
    // Plain files only: a link or anything else under such a name is not the engine's.
    if (!is_part_file_name(path.filename().string()) || ::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
      continue;
    ::unlink(path.c_str());
  }
}

void GtkRuntime::give_up_download(WebKitDownload* download) {
  auto it = downloads_.find(download);
  if (it == downloads_.end()) return;
  std::unique_ptr<DownloadRecord> record = std::move(it->second);
  downloads_.erase(it);
  drop(download, *record);
  DownloadEvent event;
  event.kind = DownloadEvent::Kind::Finished;
  event.url = record->url;
  event.success = false;
  Webview webview(shared_from_this(), record->webview_label);
  record->hook(webview, event);
}

void GtkRuntime::watch_stalled_downloads() {
  if (stall_check_ != 0) return;
  stall_check_ = g_timeout_add_seconds(
      1,
      +[](gpointer data) -> gboolean {
        auto* rt = static_cast<GtkRuntime*>(data);
        guarded("stalled downloads", [&] {
          const auto now = std::chrono::steady_clock::now();
          std::vector<WebKitDownload*> stalled;
          for (auto& [download, record] : rt->downloads_)
            if (now - record->last_received >= DOWNLOAD_STALL_LIMIT) stalled.push_back(download);
          for (WebKitDownload* download : stalled) rt->give_up_download(download);
        });
        // Watching ends once a window is open again or the last download has gone.
        if (rt->downloads_.empty() || gtk_application_get_windows(rt->app_.get()) != nullptr) {
          rt->stall_check_ = 0;
          rt->quit_when_nothing_is_left();
          return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
      },
      this);
}

void GtkRuntime::stop_watching_downloads() {
  if (stall_check_ != 0) g_source_remove(stall_check_);
  stall_check_ = 0;
}

void GtkRuntime::abandon_downloads() {
  // The loop has ended: downloads still running are cancelled and leave no part file behind.
  auto running = std::move(downloads_);
  downloads_.clear();
  for (auto& [download, record] : running) drop(download, *record);
}

}  // namespace velmora::shell::gtk
