#pragma once

// The GTK/WebKitGTK runtime: the backend's implementation of the shell's hooks. Its methods
// are spread over files by concern (application.cpp, windows.cpp, webviews.cpp, scheme.cpp,
// downloads.cpp, drag_drop.cpp, menu.cpp, dialogs.cpp). Every *_impl may be called from any
// thread; each carries itself to the main thread through MainThread::call.

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk/compat.h"
#include "shell/gtk/gobject.h"
#include "shell/download_pace.h"
#include "shell/gtk/backend.h"
#include "shell/gtk/main_thread.h"
#include "shell/shell.h"

namespace velmora::shell::gtk {

class GtkRuntime;

struct WindowRecord {
  GtkRuntime* rt = nullptr;
  std::string label;
  Ref<GtkWidget> window;
  GtkWidget* content = nullptr;  // owned by the window: the layout, or the single web view
  LogicalSize requested;         // inner size asked for, held as a size request until first shown
  std::optional<LogicalSize> min_inner;
  bool allocated = false;
  std::vector<WindowEventHandler> handlers;
  PhysicalSize last_size;
  int sheets = 0;  // message dialogs open over this window; its content takes no input meanwhile
  std::vector<Connection> signals;  // after `window`, so they go first
};

struct WebviewRecord {
  GtkRuntime* rt = nullptr;
  std::string label;
  std::string window_label;
  bool child = false;  // a child of a window's layout (else it fills its window)
  LogicalPosition position;
  LogicalSize size;
  NavigationHandler on_navigation;
  NewWindowHandler on_new_window;
  DownloadHandler on_download;
  UnshownNavigationHandler on_unshown_navigation;
  std::string key;                                // proves that a message came from the top frame
  std::optional<std::string> approved_new_window;  // new-window request the hook already allowed
  bool drop_pending = false;
  bool hosted = false;  // a remote page, in a web process of its own or of its peer's (hosted.cpp)
  // Hosted pages whose crashes are counted together: the label of the page whose process it
  // was made in (its own, or its peer's), whatever process WebKit gives it after a crash.
  std::string process_group;
  bool left_down = false;  // its web process crashed and the page was not loaded again
  // The spare web view whose process this one was made in, kept until this one's first
  // document has taken over the process (hosted.cpp).
  Ref<WebKitWebView> process_holder;
  Ref<WebKitUserContentManager> content;
  Ref<WebKitWebView> view;
  std::vector<Connection> signals;
};

// An open folder, which holds a flock(2) lock once one is taken on it; the lock goes when it is
// closed (at the latest when the process ends, however it ends).
class HeldLock {
 public:
  HeldLock() = default;
  explicit HeldLock(int fd) : fd_(fd) {}
  HeldLock(HeldLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  HeldLock& operator=(HeldLock&& other) noexcept {
    if (this != &other) {
      release();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock() { release(); }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  explicit operator bool() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// The lock that tells other running copies of the program that this one downloads into a folder,
// so that their start leaves the part files there alone (downloads.cpp): one open folder and
// one shared flock(2) lock per download folder, shared by every download into it, and gone
// when the last of them has ended.
class FolderLock {
 public:
  explicit FolderLock(HeldLock folder) : folder_(std::move(folder)) {}
  // Tries to take the lock without waiting; true once it is held. errno tells why not.
  bool try_take();
  bool held() const { return held_; }

 private:
  HeldLock folder_;  // open, and locked once `held_`
  bool held_ = false;
};

struct DownloadRecord {
  GtkRuntime* rt = nullptr;
  std::filesystem::path download_dir;  // where proposed destinations go
  std::string webview_label;
  std::string url;
  DownloadHandler hook;
  bool failed = false;
  // The engine writes only to `part`, a hidden file of our own beside `destination`; the
  // finished file is moved to `destination` (or the next free number of `base_name`) without
  // ever replacing an entry.
  std::filesystem::path part;
  bool part_created = false;  // the engine has created `part`: from then on it is ours to remove
  // The lock on the folder of `part` while the download runs, so that another copy of the
  // program that starts meanwhile leaves the part files there alone (downloads.cpp).
  std::shared_ptr<FolderLock> folder_lock;
  // The engine waits for the destination while the folder's lock is busy, until this time.
  bool awaiting_folder = false;
  std::chrono::steady_clock::time_point folder_deadline;
  DownloadPace pace{DownloadPace::TimePoint{}};  // what arrived when, from the start
  std::filesystem::path destination;
  std::string base_name;
  Ref<WebKitDownload> download;
  std::vector<Connection> signals;
};

class GtkRuntime final : public Runtime {
 public:
  GtkRuntime(AppSettings settings, FrameContext context, DownloadClock download_clock = {});
  ~GtkRuntime() override;

  // For the application's main after run() returned.
  int exit_code() const { return exit_code_.load(); }
  bool restart_requested() const { return restart_requested_.load(); }
  const std::filesystem::path& executable() const { return executable_; }

  // Used by the signal callbacks of the records (main thread only).
  void emit_window_event(const std::string& label, const WindowEvent& event);
  void on_window_destroyed(const std::string& label);
  void on_webview_destroyed(const std::string& label);
  void on_window_allocated(WindowRecord& window);
  PhysicalSize physical_inner_size(const WindowRecord& window) const;
  WebviewRecord* find_webview(const std::string& label);
  WebviewRecord* find_webview(WebKitWebView* view);
  WindowRecord* find_window(const std::string& label);
  // Makes a popup window for a new-window request that the hook allowed; returns its view.
  WebKitWebView* create_popup(WebKitWebView* related, const std::string& url);
  void serve_asset(WebKitURISchemeRequest* request);
  void download_started(WebKitDownload* download);
  void download_done(WebKitDownload* download);
  // The time by which downloads are judged.
  std::chrono::steady_clock::time_point download_now() const { return download_clock_(); }
  // Gives the download its part file in the folder of its destination once it holds the
  // folder's lock; while the lock is busy, tries again from the loop without blocking it.
  void write_when_folder_locked(WebKitDownload* download);
  // Cancels a download that is still running, leaves no part file and tells its hook.
  void give_up_download(WebKitDownload* download);
  void abandon_downloads();
  // Once no window is left: checks every second for downloads that have stalled and cancels them.
  void watch_stalled_downloads();
  void stop_watching_downloads();
  void on_files_dropped(const std::string& label, std::vector<std::string> paths);
  void on_hosted_process_terminated(WebviewRecord& webview, WebKitWebProcessTerminationReason reason);
  // Makes the spare hosted web process once no hosted page is loading, when one is expected
  // and there is none yet (hosted.cpp).
  void prepare_spare_when_idle();
  // A predefined item acts on the focused widget of `window`, or of the window in front.
  void activate_predefined(const std::string& name, GtkWindow* window = nullptr);
  // A key press that neither the focused widget nor GTK's accelerators took; true when an
  // editing item of the menu answered it.
  bool on_unhandled_key(GtkWindow* window, const GdkEventKey* event);
  const std::shared_ptr<MainThread>& main_thread() const { return main_; }

 protected:
  Result<void> run_loop_impl(std::function<Result<void>()> on_ready) override;
  bool has_window_impl(const std::string& label) override;
  bool has_webview_impl(const std::string& label) override;
  Result<void> build_window_impl(const WindowOptions& options) override;
  Result<void> build_webview_window_impl(WebviewWindowOptions options) override;
  Result<void> add_child_webview_impl(const std::string& window, WebviewOptions options, LogicalPosition position,
                                      LogicalSize size) override;
  Result<double> window_scale_factor_impl(const std::string& label) override;
  Result<PhysicalSize> window_inner_size_impl(const std::string& label) override;
  Result<void> window_set_focus_impl(const std::string& label) override;
  Result<void> window_close_impl(const std::string& label) override;
  Result<void> window_on_event_impl(const std::string& label, WindowEventHandler handler) override;
  Result<void> webview_set_position_impl(const std::string& label, LogicalPosition position) override;
  Result<void> webview_set_size_impl(const std::string& label, LogicalSize size) override;
  Result<void> webview_set_visible_impl(const std::string& label, bool visible) override;
  Result<void> webview_close_impl(const std::string& label) override;
  Result<void> webview_navigate_impl(const std::string& label, const std::string& url) override;
  Result<void> webview_eval_impl(const std::string& label, const std::string& script) override;
  Result<std::string> webview_url_impl(const std::string& label) override;
  Result<void> webview_set_focus_impl(const std::string& label) override;
  Result<void> webview_with_native_impl(const std::string& label, std::function<void(void*)> f) override;
  std::optional<std::string> webview_window_label_impl(const std::string& label) override;
  Result<LogicalPosition> webview_position_impl(const std::string& label) override;
  Result<LogicalSize> webview_size_impl(const std::string& label) override;
  std::vector<std::string> window_labels_impl() override;
  std::vector<std::string> webview_labels_impl() override;
  Result<std::string> window_title_impl(const std::string& label) override;
  Result<bool> window_is_focused_impl(const std::string& label) override;
  Result<bool> window_is_visible_impl(const std::string& label) override;
  Result<void> set_menu_impl(const Menu& menu) override;
  Result<void> run_on_main_thread_impl(std::function<void()> f) override;
  void expect_hosted_webview_impl(bool expected) override;
  Result<void> open_url_impl(const std::string& url) override;
  Result<void> show_message_dialog_impl(MessageDialog dialog, DialogCallback callback) override;
  std::optional<std::filesystem::path> download_dir_impl() override;
  void exit_impl(int code) override;
  void restart_impl() override;

 private:
  template <class R, class F>
  R on_main(F&& work, R unavailable) {
    return main_->call<R>(std::forward<F>(work), std::move(unavailable));
  }
  static Error loop_unavailable() { return make_error("the event loop is not running"); }

  // application.cpp
  void on_startup();
  void on_activate();
  void quit_loop();
  // Ends the loop once the last window has closed and no download is running any more; until
  // then, with no window left, stalled downloads are given up (downloads.cpp).
  void quit_when_nothing_is_left();
  void destroy_all_windows();
  void install_actions();
  // downloads.cpp: part files that killed runs left in the download folder.
  void remove_leftover_part_files();
  // The lock of the folder, shared with the downloads into it that hold one already; nothing
  // when the folder cannot be locked at all (it is gone, or its file system has no locks).
  std::shared_ptr<FolderLock> folder_lock_for(const std::filesystem::path& dir);
  void start_writing(WebKitDownload* download, DownloadRecord& record);
  // Lets the downloads waiting for a folder's lock go on once it is held or they have waited
  // long enough; false when none waits any more.
  bool continue_waiting_downloads();
  // windows.cpp
  Result<WindowRecord*> make_window(const std::string& label, const std::string& title, LogicalSize inner,
                                    std::optional<LogicalSize> min_inner);
  void attach_content(WindowRecord& window, GtkWidget* content);
  // webviews.cpp
  WebKitWebContext* web_context();
  Result<WebviewRecord*> make_webview(WebviewOptions& options, const std::string& window_label,
                                      WebKitWebView* related);
  void add_user_scripts(WebKitUserContentManager* content, const WebviewOptions& options, const std::string& key);
  static std::string url_for(const WebviewUrl& url);
  bool label_taken(const std::string& label) const;
  // drag_drop.cpp
  void connect_drag_drop(WebviewRecord& webview);
  // hosted.cpp
  // The web view whose process a new hosted web view is made in (its peer's, or the spare's,
  // which the record then holds); nullptr for a new process. Sets the record's process group.
  WebKitWebView* hosted_process_for(const WebviewOptions& options, WebviewRecord& webview);
  void prepare_hosted(WebviewRecord& webview);
  // Lets go of the crash counts of process groups that no web view is left of.
  void forget_gone_process_groups();
  void make_spare();
  void drop_spare();

  std::shared_ptr<MainThread> main_ = std::make_shared<MainThread>();
  std::filesystem::path executable_;
  Ref<GtkApplication> app_;
  Ref<WebKitWebContext> web_context_;
  std::vector<Ref<GSimpleAction>> actions_;
  std::vector<Connection> app_signals_;  // after app_ and actions_, so they go first
  std::function<Result<void>()> on_ready_;
  std::optional<Error> setup_error_;
  bool setup_done_ = false;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> restart_requested_{false};
  unsigned next_popup_ = 0;
  std::vector<std::string> menu_accels_;  // detailed action names that carry accelerators
  struct FallbackKey {
    std::string predefined;  // the item's name
    guint key = 0;
    GdkModifierType mods{};
  };
  std::vector<FallbackKey> editing_keys_;  // the menu's editing items, for keys nobody else took
  std::map<std::string, std::unique_ptr<WindowRecord>> windows_;
  std::map<std::string, std::unique_ptr<WebviewRecord>> webviews_;
  std::map<WebKitDownload*, std::unique_ptr<DownloadRecord>> downloads_;
  DownloadClock download_clock_;
  guint stall_check_ = 0;  // the source of watch_stalled_downloads while it runs
  // The download folders' locks, by device and inode; each lives as long as a download holds it.
  std::map<std::pair<dev_t, ino_t>, std::weak_ptr<FolderLock>> folder_locks_;
  guint folder_retry_ = 0;  // the source that tries busy folder locks again while downloads wait
  // Crashes of the hosted pages' web processes, by process group: one crash ends every page
  // in the process, and each page reports it, in the same turn of the loop (hosted.cpp).
  struct HostedCrashes {
    std::vector<std::chrono::steady_clock::time_point> recovered;  // recent crashes answered by reloads
    bool in_turn = false;  // a crash is being reported
    bool reload = false;   // what was decided for it
  };
  std::map<std::string, HostedCrashes> hosted_crashes_;
  // A web process started ahead for the next hosted page of a process of its own: a web view
  // of nobody's that has loaded only about:blank (hosted.cpp).
  struct Spare {
    Ref<WebKitWebView> view;
    std::vector<Connection> signals;  // after `view`, so they go first
  };
  std::optional<Spare> spare_;
  bool spare_expected_ = false;
  guint spare_source_ = 0;  // the idle source that makes the spare
};

}  // namespace velmora::shell::gtk
