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
// that make progress (shell/download_pace.h): one that has received nothing for half a minute,
// or less than 64 KiB in the last minute, is given up, so a stalled, endless or trickling
// download cannot keep a process without windows alive.
//
// Part files outlive a run that was killed together with the engine's processes. A start
// removes those in the download folder that no running copy of the program still uses: each
// copy holds a shared lock (flock) on the folder of a download's part file from before it
// chooses the name until the download has ended, and the start removes part files only when it
// gets the folder's lock exclusively, that is, while no copy downloads into that folder.
// Otherwise they wait for a later start. A copy holds one lock per folder, whatever the number
// of its downloads there; while a start holds the folder, a new download waits for its
// destination (the engine lets it) and the lock is tried again from the loop, never waited for
// on it.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/random/random.h"
#include "shell/file_names.h"
#include "shell/gtk/runtime.h"

namespace velmora::shell::gtk {

namespace {

constexpr unsigned NEXT_NAME_LIMIT = 999;
// A start holds a folder exclusively only while it goes through it; this often a waiting
// download tries the lock again, and this long at most it waits: a copy stuck in its start must
// not hold downloads up for ever, and they then go on without the lock.
constexpr guint FOLDER_LOCK_RETRY_MS = 20;
constexpr std::chrono::seconds FOLDER_LOCK_PATIENCE{10};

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

int flock_without_waiting(int fd, int operation) {
  int rc;
  do rc = ::flock(fd, operation | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  return rc;
}

// Opens the folder and locks it with flock `operation`, without waiting; nothing when it cannot
// be opened or locked, with errno telling why.
HeldLock lock_folder(const std::filesystem::path& path, int operation) {
  HeldLock folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder || flock_without_waiting(folder.fd(), operation) == 0) return folder;
  const int error = errno;
  folder.release();
  errno = error;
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
    if (!proceed) {
      webkit_download_cancel(download);  // may finish the download (and drop the record) at once
      return TRUE;
    }
    record->destination = destination;
    record->base_name = base_name_of(destination, name);
    // TRUE without a destination yet: the engine waits for one (the lock may be busy).
    record->rt->write_when_folder_locked(download);
    return TRUE;
  });
}

void on_created_destination(WebKitDownload*, gchar*, gpointer data) {
  static_cast<DownloadRecord*>(data)->part_created = true;
}

void on_failed(WebKitDownload*, GError*, gpointer data) { static_cast<DownloadRecord*>(data)->failed = true; }

void on_received_data(WebKitDownload*, guint64 length, gpointer data) {
  auto* record = static_cast<DownloadRecord*>(data);
  record->pace.received(record->rt->download_now(), length);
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
  record->pace = DownloadPace(download_now());
  record->signals.push_back(connect(download, "decide-destination", on_decide_destination, record.get()));
  record->signals.push_back(connect(download, "created-destination", on_created_destination, record.get()));
  record->signals.push_back(connect(download, "failed", on_failed, record.get()));
  record->signals.push_back(connect(download, "received-data", on_received_data, record.get()));
  record->signals.push_back(connect(download, "finished", on_finished, record.get()));
  downloads_.emplace(download, std::move(record));
}

bool FolderLock::try_take() {
  if (!held_) held_ = flock_without_waiting(folder_.fd(), LOCK_SH) == 0;
  return held_;
}

std::shared_ptr<FolderLock> GtkRuntime::folder_lock_for(const std::filesystem::path& dir) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0) {
    auto known = folder_locks_.find({info.st_dev, info.st_ino});
    if (known != folder_locks_.end())
      if (std::shared_ptr<FolderLock> lock = known->second.lock()) {
        (void)lock->try_take();  // busy still, or free by now
        return lock;
      }
  }
  HeldLock folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder || ::fstat(folder.fd(), &info) != 0) return {};
  auto lock = std::make_shared<FolderLock>(std::move(folder));
  // Only a start that goes through the folder makes it busy; any other failure (a file system
  // without locks) will not pass, and the download goes on without the lock, as it must then.
  if (!lock->try_take() && errno != EWOULDBLOCK) return {};
  std::erase_if(folder_locks_, [](const auto& entry) { return entry.second.expired(); });
  folder_locks_[{info.st_dev, info.st_ino}] = lock;
  return lock;
}

void GtkRuntime::write_when_folder_locked(WebKitDownload* download) {
  auto it = downloads_.find(download);
  if (it == downloads_.end()) return;
  DownloadRecord& record = *it->second;
  record.folder_lock = folder_lock_for(record.destination.parent_path());
  if (!record.folder_lock || record.folder_lock->held()) {
    start_writing(download, record);
    return;
  }
  record.awaiting_folder = true;
  record.folder_deadline = std::chrono::steady_clock::now() + FOLDER_LOCK_PATIENCE;
  if (folder_retry_ != 0) return;
  folder_retry_ = g_timeout_add(
      FOLDER_LOCK_RETRY_MS,
      +[](gpointer data) -> gboolean {
        auto* rt = static_cast<GtkRuntime*>(data);
        const bool waiting = guarded("folder locks", true, [&] { return rt->continue_waiting_downloads(); });
        if (waiting) return G_SOURCE_CONTINUE;
        rt->folder_retry_ = 0;
        return G_SOURCE_REMOVE;
      },
      this);
}

bool GtkRuntime::continue_waiting_downloads() {
  const auto now = std::chrono::steady_clock::now();
  std::vector<WebKitDownload*> ready;
  bool waiting = false;
  for (auto& [download, record] : downloads_) {
    if (!record->awaiting_folder) continue;
    // One try serves every download that waits for the same folder.
    if (record->folder_lock->try_take() || now >= record->folder_deadline)
      ready.push_back(download);
    else
      waiting = true;
  }
  for (WebKitDownload* download : ready) {
    auto it = downloads_.find(download);  // an earlier one's cancellation may have ended others
    if (it != downloads_.end()) start_writing(download, *it->second);
  }
  return waiting;
}

void GtkRuntime::start_writing(WebKitDownload* download, DownloadRecord& record) {
  record.awaiting_folder = false;
  std::optional<std::filesystem::path> part = part_file_in(record.destination.parent_path());
  if (!part) {
    record.folder_lock.reset();
    webkit_download_cancel(download);  // may finish the download (and drop the record) at once
    return;
  }
  record.part = *part;
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, compat::download_destination_from_path(record.part.string()).c_str());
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
  const HeldLock folder = lock_folder(*dir, LOCK_EX);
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
          const auto now = rt->download_now();
          std::vector<WebKitDownload*> stalled;
          for (auto& [download, record] : rt->downloads_)
            if (record->pace.too_slow(now)) stalled.push_back(download);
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
  if (folder_retry_ != 0) g_source_remove(folder_retry_);
  folder_retry_ = 0;
}

void GtkRuntime::abandon_downloads() {
  // The loop has ended: downloads still running are cancelled and leave no part file behind.
  auto running = std::move(downloads_);
  downloads_.clear();
  for (auto& [download, record] : running) drop(download, *record);
}

}  // namespace velmora::shell::gtk
