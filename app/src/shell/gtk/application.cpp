// The application and its loop: one GtkApplication, the default window icon, leaving the loop
// (quit, exit code, restart) and the services that need no window.

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include "platform/launch/launch.h"
#include "platform/process/executable.h"
#include "shell/gtk/backend.h"
#include "shell/gtk/painting.h"
#include "shell/gtk/runtime.h"

namespace velmora::shell::gtk {

namespace {

void set_default_icon(const Icon& icon) {
  const std::size_t bytes = std::size_t(icon.width) * icon.height * 4;
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() < bytes) return;
  GBytes* data = g_bytes_new(icon.rgba.data(), bytes);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(data, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                int(icon.height), int(icon.width) * 4);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(data);
}

}  // namespace

GtkRuntime::GtkRuntime(AppSettings settings, FrameContext context, DownloadClock download_clock)
    : Runtime(std::move(settings), std::move(context)),
      executable_(platform::process::running_executable()),
      download_clock_(download_clock ? std::move(download_clock) : DownloadClock(std::chrono::steady_clock::now)) {}

GtkRuntime::~GtkRuntime() {
  stop_watching_downloads();
  // Records first: their guards disconnect from objects that the records keep alive.
  downloads_.clear();
  webviews_.clear();
  windows_.clear();
  app_signals_.clear();
}

Result<void> GtkRuntime::run_loop_impl(std::function<Result<void>()> on_ready) {
  if (main_->state() != MainThread::State::NotStarted) return make_error("the event loop has already run");
  on_ready_ = std::move(on_ready);

  const std::string& id = context().config.bundle_identifier;
  app_ = Ref<GtkApplication>::adopt(
      gtk_application_new(g_application_id_is_valid(id.c_str()) ? id.c_str() : nullptr, G_APPLICATION_NON_UNIQUE));
  app_signals_.push_back(connect(
      app_.get(), "startup",
      +[](GApplication*, gpointer self) { guarded("startup", [&] { static_cast<GtkRuntime*>(self)->on_startup(); }); },
      this));
  app_signals_.push_back(connect(
      app_.get(), "activate",
      +[](GApplication*, gpointer self) { guarded("activate", [&] { static_cast<GtkRuntime*>(self)->on_activate(); }); },
      this));
  // Like a browser: the program ends when its last window has closed, but not before the
  // downloads it runs have ended (a viewer window closes itself after starting one), as long
  // as they make progress.
  app_signals_.push_back(connect(
      app_.get(), "window-removed",
      +[](GtkApplication*, GtkWindow*, gpointer self) {
        guarded("window-removed", [&] { static_cast<GtkRuntime*>(self)->quit_when_nothing_is_left(); });
      },
      this));

  main_->loop_starting();
  g_application_run(G_APPLICATION(app_.get()), 0, nullptr);
  main_->loop_ended();

  stop_watching_downloads();
  abandon_downloads();
  destroy_all_windows();
  spare_expected_ = false;
  drop_spare();
  if (setup_done_) g_application_release(G_APPLICATION(app_.get()));
  if (setup_error_) return *setup_error_;
  return {};
}

void GtkRuntime::on_startup() {
  // Keeps the loop running while no window is open (before setup has built one, or in a
  // program that never does).
  g_application_hold(G_APPLICATION(app_.get()));
  set_default_icon(context().default_window_icon);
  remove_leftover_part_files();
  install_actions();
}

void GtkRuntime::on_activate() {
  if (setup_done_ || setup_error_) return;
  Result<void> ready;
  try {
    if (on_ready_) ready = on_ready_();
  } catch (const std::exception& e) {
    ready = make_error(e.what());
  }
  if (!ready) {
    setup_error_ = ready.error();
    destroy_all_windows();
    g_application_release(G_APPLICATION(app_.get()));
    quit_loop();
    return;
  }
  setup_done_ = true;
}

void GtkRuntime::quit_loop() {
  if (app_) g_application_quit(G_APPLICATION(app_.get()));
}

void GtkRuntime::quit_when_nothing_is_left() {
  if (!setup_done_ || gtk_application_get_windows(app_.get()) != nullptr) return;
  if (downloads_.empty())
    quit_loop();
  else
    watch_stalled_downloads();
}

void GtkRuntime::destroy_all_windows() {
  std::vector<Ref<GtkWidget>> windows;
  for (auto& [label, record] : windows_) windows.push_back(record->window);
  for (auto& window : windows) gtk_widget_destroy(window.get());
}

Result<void> GtkRuntime::run_on_main_thread_impl(std::function<void()> f) {
  if (!main_->post(std::move(f))) return make_error("the event loop has ended");
  return {};
}

void GtkRuntime::exit_impl(int code) {
  exit_code_ = code;
  auto self = std::static_pointer_cast<GtkRuntime>(shared_from_this());
  if (main_->is_main_thread())
    quit_loop();
  else
    (void)main_->post([self] { self->quit_loop(); });  // nothing to end once the loop has ended
}

void GtkRuntime::restart_impl() {
  restart_requested_ = true;
  exit_impl(0);
}

Result<void> GtkRuntime::open_url_impl(const std::string& url) {
  return on_main<Result<void>>(
      [&]() -> Result<void> {
        std::string error;
        if (platform::launch::open_with_default_handler(url, &error)) return {};
        return Error{error};
      },
      loop_unavailable());
}

std::optional<std::filesystem::path> GtkRuntime::download_dir_impl() {
  // The XDG download folder; one that names the home folder itself is how xdg-user-dirs marks
  // a folder as switched off, so that falls back to $HOME/Downloads as well.
  auto clean = [](std::filesystem::path p) {
    p = p.lexically_normal();
    if (!p.has_filename() && p != p.root_path()) p = p.parent_path();
    return p;
  };
  auto fallback = Runtime::download_dir_impl();
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (dir == nullptr || *dir == '\0' || !std::filesystem::path(dir).is_absolute()) return fallback;
  std::filesystem::path xdg = clean(dir);
  if (fallback && xdg == clean(fallback->parent_path())) return fallback;
  return xdg;
}

// ---- Public entry points ---------------------------------------------------------------------

BackendFactory backend(DownloadClock download_clock) {
  return [download_clock](AppSettings settings, FrameContext context) -> Result<std::shared_ptr<Runtime>> {
    if (!gtk_init_check(nullptr, nullptr)) return make_error("cannot open the display");
    choose_painting();
    return std::shared_ptr<Runtime>(
        std::make_shared<GtkRuntime>(std::move(settings), std::move(context), download_clock));
  };
}

int exit_code(const Runtime& runtime) {
  const auto* rt = dynamic_cast<const GtkRuntime*>(&runtime);
  return rt != nullptr ? rt->exit_code() : 0;
}

bool restart_if_requested(const Runtime& runtime) {
  const auto* rt = dynamic_cast<const GtkRuntime*>(&runtime);
  if (rt == nullptr || !rt->restart_requested()) return false;
  if (rt->executable().empty()) {
    std::cerr << "restart failed: the executable's path is unknown\n";
    return true;
  }
  // The arguments of this start, as the kernel keeps them.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t start = 0; start < raw.size();) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  if (args.empty()) args.push_back(rt->executable().string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(rt->executable().c_str(), argv.data());
  std::cerr << "restart failed: " << std::strerror(errno) << '\n';
  return true;
}

}  // namespace velmora::shell::gtk
