#pragma once

// The desktop webview shell as the frame sees it: an application handle, windows and web
// views found by label, hooks, events, the page bridge and a few platform services. The
// GTK/WebKitGTK backend (shell/gtk) and the recording test double implement the protected
// *_impl hooks of Runtime; everything else here is shared.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/context.h"
#include "shell/result.h"

namespace velmora::shell {

class Runtime;
class AppHandle;
class Invoke;

// ---- Geometry --------------------------------------------------------------------------------

struct LogicalPosition {
  double x = 0;
  double y = 0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

// ---- Window events ---------------------------------------------------------------------------

struct WindowEvent {
  enum class Kind { Resized, ScaleFactorChanged, Focused, CloseRequested, Destroyed };
  Kind kind = Kind::Resized;
  PhysicalSize size;        // Resized, ScaleFactorChanged: the new inner size
  double scale_factor = 1;  // ScaleFactorChanged
  bool focused = false;     // Focused
};
using WindowEventHandler = std::function<void(const WindowEvent&)>;

// ---- Hooks -----------------------------------------------------------------------------------

enum class NewWindowResponse { Allow, Deny };
struct WindowFeatures {
  std::optional<LogicalSize> size;
  std::optional<LogicalPosition> position;
};
struct DownloadEvent {
  enum class Kind { Requested, Finished };
  Kind kind = Kind::Requested;
  std::string url;
  std::filesystem::path destination;               // Requested: the proposed path; may be changed
  std::optional<std::filesystem::path> final_path;  // Finished
  bool success = false;                            // Finished
};

// A navigation that a web view is about to start, as its navigation hook is asked about it.
struct Navigation {
  std::string url;
  // The user started it: a click or key press in the page, or a script that one of them ran,
  // as the engine tells. A page's script that runs by itself (on loading, from a timer) does not.
  bool user_gesture = false;
};

class Webview;
using NavigationHandler = std::function<bool(const Navigation& navigation)>;  // true: proceed
using NewWindowHandler = std::function<NewWindowResponse(const std::string& url, const WindowFeatures&)>;
using DownloadHandler = std::function<bool(const Webview&, DownloadEvent&)>;  // false: cancel
// A main-frame navigation that went ahead but that the engine cannot show, such as a mailto:
// link without a target: the page stays as it was, and the hook gets the address.
using UnshownNavigationHandler = std::function<void(const std::string& url)>;

// ---- Descriptions ----------------------------------------------------------------------------

// What a web view shows: a page of the embedded assets ("index.html") or an external address.
struct WebviewUrl {
  enum class Kind { App, External };
  Kind kind = Kind::App;
  std::string value;
  static WebviewUrl app(std::string path) { return {Kind::App, std::move(path)}; }
  static WebviewUrl external(std::string url) { return {Kind::External, std::move(url)}; }
};

struct WebviewOptions {
  std::string label;
  WebviewUrl url;
  std::vector<std::string> init_scripts;  // main frame only, each new document, in order
  bool drag_drop_handler = true;          // the shell's own handling of dropped files
  // Hosted pages: remote pages, each in a web process of its own (one page cannot hold up,
  // crash or read another's), which the shell reloads when that process crashes. Fixed when the
  // web view is created.
  bool hosted = false;
  // For a hosted page: the label of the hosted web view whose web process it shares (a viewer
  // window with the instance page that opened it). Empty, or a label that is not a hosted web
  // view, gives it a process of its own.
  std::string shares_process_with;
  // Accelerated compositing, WebKit's default: a long page scrolls several times more smoothly
  // with it, but a web process that has drawn with it holds some 60 MiB for it. Without it suits
  // a page that seldom changes. Fixed when the web view is created.
  bool compositing = true;
  NavigationHandler on_navigation;
  NewWindowHandler on_new_window;
  DownloadHandler on_download;
  UnshownNavigationHandler on_unshown_navigation;
};

struct WindowOptions {
  std::string label;
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
};

// A top-level window holding one web view; window and web view share the label.
struct WebviewWindowOptions {
  WebviewOptions webview;
  std::string title;
  LogicalSize inner_size{800, 600};
};

// ---- Menus -----------------------------------------------------------------------------------

enum class PredefinedItem { Quit, Undo, Redo, Cut, Copy, Paste, SelectAll, Separator };

struct MenuItem {
  enum class Kind { Item, Predefined, Submenu };
  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  std::string accelerator;  // "CmdOrCtrl+N"; empty for none
  PredefinedItem predefined = PredefinedItem::Separator;
  std::vector<MenuItem> items;  // Submenu

  static MenuItem item(std::string id, std::string text, std::string accel = {}) {
    return {Kind::Item, std::move(id), std::move(text), std::move(accel), {}, {}};
  }
  static MenuItem native(PredefinedItem p) { return {Kind::Predefined, {}, {}, {}, p, {}}; }
  static MenuItem submenu(std::string text, std::vector<MenuItem> items) {
    return {Kind::Submenu, {}, std::move(text), {}, PredefinedItem::Separator, std::move(items)};
  }
};
struct Menu {
  std::vector<MenuItem> submenus;
};

// ---- Services --------------------------------------------------------------------------------

enum class ServiceKind { Opener, Dialog, Updater };
const char* service_name(ServiceKind kind);  // "opener", "dialog", "updater"

struct MessageDialog {
  std::string title;
  std::string message;
  enum class Level { Info, Warning, Error } level = Level::Info;
  std::vector<std::string> buttons;  // first is the default ("OK" when empty)
  std::optional<std::string> parent;  // window label
};
// Index of the chosen button; nullopt when the dialog was dismissed without a choice.
using DialogCallback = std::function<void(std::optional<std::size_t> button)>;

// ---- Handles ---------------------------------------------------------------------------------

// A window found by label. Operations on a window that has gone answer an error.
class Window {
 public:
  Window(std::shared_ptr<Runtime> rt, std::string label) : rt_(std::move(rt)), label_(std::move(label)) {}
  const std::string& label() const { return label_; }

  Result<double> scale_factor() const;
  Result<PhysicalSize> inner_size() const;
  Result<void> set_focus() const;
  Result<void> close() const;  // a close request, as from the window's close button
  Result<void> on_window_event(WindowEventHandler handler) const;
  Result<Webview> add_child(WebviewOptions options, LogicalPosition position, LogicalSize size) const;

 private:
  std::shared_ptr<Runtime> rt_;
  std::string label_;
};

class Webview {
 public:
  Webview(std::shared_ptr<Runtime> rt, std::string label) : rt_(std::move(rt)), label_(std::move(label)) {}
  const std::string& label() const { return label_; }

  Result<void> set_position(LogicalPosition position) const;
  Result<void> set_size(LogicalSize size) const;
  Result<void> show() const;
  Result<void> hide() const;
  Result<void> close() const;
  Result<void> navigate(const std::string& url) const;
  Result<void> eval(const std::string& script) const;  // does not wait for a result
  Result<std::string> url() const;
  // Gives the web view the keyboard focus within its window, so typing reaches its page's
  // focused element.
  Result<void> set_focus() const;
  // Runs f later on the main thread with the native web view (WebKitWebView* in the GTK
  // backend, nullptr in the test double).
  Result<void> with_native(std::function<void(void* native)> f) const;

 private:
  std::shared_ptr<Runtime> rt_;
  std::string label_;
};

// A top-level window with one web view, sharing one label.
class WebviewWindow {
 public:
  WebviewWindow(std::shared_ptr<Runtime> rt, std::string label) : window_(rt, label), webview_(rt, label) {}
  const std::string& label() const { return window_.label(); }
  const Window& window() const { return window_; }
  const Webview& webview() const { return webview_; }

 private:
  Window window_;
  Webview webview_;
};

// The application handle: cheap to copy; every hook, handler and thread holds its own copy.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<Runtime> rt) : rt_(std::move(rt)) {}

  template <class T>
  T& state() const;  // managed state registered with Builder::manage

  std::optional<Window> get_window(const std::string& label) const;
  std::optional<Webview> get_webview(const std::string& label) const;
  std::optional<WebviewWindow> get_webview_window(const std::string& label) const;
  // The labels of every window there is now.
  std::vector<std::string> window_labels() const;

  Result<Window> build_window(WindowOptions options) const;
  Result<WebviewWindow> build_webview_window(WebviewWindowOptions options) const;
  Result<void> set_menu(const Menu& menu) const;

  // Sends an event to every web view with the label; pages that listen receive the payload,
  // given as JSON text so that its member order reaches the page as written.
  Result<void> emit_to(const std::string& label, const std::string& event, const std::string& payload_json) const;

  Result<void> run_on_main_thread(std::function<void()> f) const;

  // Whether a hosted web view with a process of its own is to be expected (an instance page not
  // visited yet): the shell then starts a web process for it ahead, once no page is loading,
  // so that creating it does not wait for one. False lets such a process go.
  void expect_hosted_webview(bool expected) const;

  // Per-application directories named after the bundle identifier.
  std::optional<std::filesystem::path> app_config_dir() const;
  std::optional<std::filesystem::path> download_dir() const;
  std::optional<std::filesystem::path> home_dir() const;

  // Services (each must have been registered).
  Result<void> open_url(const std::string& url) const;
  Result<void> show_message_dialog(MessageDialog dialog, DialogCallback callback) const;
  const nlohmann::ordered_json* service_settings(ServiceKind kind) const;

  const FrameContext& context() const;
  void exit(int code) const;
  void restart() const;  // ends the loop, then starts the executable again

  const std::shared_ptr<Runtime>& runtime() const { return rt_; }

 private:
  std::shared_ptr<Runtime> rt_;
};

// ---- Commands from pages ---------------------------------------------------------------------

// Who sent a command: the calling web view, its window, and the page URL as the engine
// reports it (never as the page claims it).
struct Caller {
  std::string webview_label;
  std::string window_label;
  std::string page_url;
};

// A command call from a page, as the application's command handler sees it.
class Invoke {
 public:
  using Body = std::variant<nlohmann::json, std::vector<std::uint8_t>>;
  using Reply = std::function<void(bool ok, std::string json_text)>;

  Invoke(AppHandle app, std::string command, Body body, Caller caller, Reply reply);

  const std::string& command() const { return command_; }
  const AppHandle& app() const { return app_; }
  const Caller& caller() const { return caller_; }
  const Body& body() const { return body_; }

  // Arguments by key; on failure the error holds the text the page receives.
  Result<std::string> string_arg(const std::string& key) const;
  Result<bool> bool_arg(const std::string& key) const;

  // Answer exactly once: a JSON text for success, or an error value.
  void resolve(std::string json_text);
  void reject(std::string json_text);
  void reject_message(const std::string& message);  // the message as a JSON string
  bool answered() const { return answered_; }

 private:
  AppHandle app_;
  std::string command_;
  Body body_;
  Caller caller_;
  Reply reply_;
  bool answered_ = false;
};

// Returns true when the name was one of the application's commands (and it answered).
using CommandHandler = std::function<bool(Invoke&)>;
using SetupHook = std::function<Result<void>(const AppHandle&)>;
using MenuEventHandler = std::function<void(const AppHandle&, const std::string& id)>;

// ---- Runtime: shared state and the backend hooks ----------------------------------------------

struct AppSettings {
  std::vector<ServiceKind> services;  // in registration order
  std::map<std::type_index, std::shared_ptr<void>> states;
  CommandHandler command_handler;
  SetupHook setup;
  MenuEventHandler menu_handler;
};

class Runtime : public std::enable_shared_from_this<Runtime> {
 public:
  Runtime(AppSettings settings, FrameContext context);
  virtual ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  const FrameContext& context() const { return context_; }
  const AppSettings& settings() const { return settings_; }
  bool has_service(ServiceKind kind) const;

  // Runs the loop; setup runs once the loop is ready. Ok once the loop has ended normally;
  // an error when setup failed ("error encountered during setup hook: ...").
  Result<void> run();

  // The bridge: one message from a page. The backend passes what the engine reports about
  // the sender; reply is called exactly once.
  void handle_page_message(const Caller& caller, nlohmann::json message, Invoke::Reply reply);
  // The bridge's access decision for a command from this caller, taken before the backend
  // spends any work on the message's body. Empty when admitted; else the refusal text.
  std::optional<std::string> access_refusal(const Caller& caller, const std::string& command) const;
  // A new document started in a web view, or the web view went: its event listeners are gone.
  void forget_listeners(const std::string& webview_label);
  // Event subscriptions of a web view (event name -> handler ids), for tests and diagnostics.
  std::map<std::string, std::vector<std::uint64_t>> listeners_of(const std::string& webview_label) const;
  // The script that hands an event to the page's handler.
  static std::string event_script(std::uint64_t handler, const std::string& event, const std::string& payload_json);
  // The shell's own bridge script, which every main frame gets before the page-script API.
  static std::string_view bridge_script();
  // The menu-event handler, called by the backend when one of the application's items is chosen.
  void dispatch_menu_event(const std::string& id);

 protected:
  friend class Window;
  friend class Webview;
  friend class AppHandle;

  virtual Result<void> run_loop_impl(std::function<Result<void>()> on_ready) = 0;
  virtual bool has_window_impl(const std::string& label) = 0;
  virtual bool has_webview_impl(const std::string& label) = 0;
  virtual Result<void> build_window_impl(const WindowOptions& options) = 0;
  virtual Result<void> build_webview_window_impl(WebviewWindowOptions options) = 0;
  virtual Result<void> add_child_webview_impl(const std::string& window, WebviewOptions options,
                                              LogicalPosition position, LogicalSize size) = 0;
  virtual Result<double> window_scale_factor_impl(const std::string& label) = 0;
  virtual Result<PhysicalSize> window_inner_size_impl(const std::string& label) = 0;
  virtual Result<void> window_set_focus_impl(const std::string& label) = 0;
  virtual Result<void> window_close_impl(const std::string& label) = 0;
  virtual Result<void> window_on_event_impl(const std::string& label, WindowEventHandler handler) = 0;
  virtual Result<void> webview_set_position_impl(const std::string& label, LogicalPosition position) = 0;
  virtual Result<void> webview_set_size_impl(const std::string& label, LogicalSize size) = 0;
  virtual Result<void> webview_set_visible_impl(const std::string& label, bool visible) = 0;
  virtual Result<void> webview_close_impl(const std::string& label) = 0;
  virtual Result<void> webview_navigate_impl(const std::string& label, const std::string& url) = 0;
  virtual Result<void> webview_eval_impl(const std::string& label, const std::string& script) = 0;
  virtual Result<std::string> webview_url_impl(const std::string& label) = 0;
  virtual Result<void> webview_set_focus_impl(const std::string& label) = 0;
  virtual Result<void> webview_with_native_impl(const std::string& label, std::function<void(void*)> f) = 0;
  virtual std::optional<std::string> webview_window_label_impl(const std::string& label) = 0;
  virtual Result<LogicalPosition> webview_position_impl(const std::string& label) = 0;
  virtual Result<LogicalSize> webview_size_impl(const std::string& label) = 0;
  virtual std::vector<std::string> window_labels_impl() = 0;
  virtual std::vector<std::string> webview_labels_impl() = 0;
  virtual Result<std::string> window_title_impl(const std::string& label) = 0;
  virtual Result<bool> window_is_focused_impl(const std::string& label) = 0;
  virtual Result<bool> window_is_visible_impl(const std::string& label) = 0;
  virtual Result<void> set_menu_impl(const Menu& menu) = 0;
  virtual Result<void> emit_to_impl(const std::string& label, const std::string& event,
                                    const std::string& payload_json);  // default: bridge listeners + eval
  virtual Result<void> run_on_main_thread_impl(std::function<void()> f) = 0;
  virtual void expect_hosted_webview_impl(bool expected);  // default: nothing prepared
  virtual Result<void> open_url_impl(const std::string& url) = 0;
  virtual Result<void> show_message_dialog_impl(MessageDialog dialog, DialogCallback callback) = 0;
  virtual std::optional<std::filesystem::path> download_dir_impl();  // default: $HOME/Downloads
  virtual void exit_impl(int code) = 0;
  virtual void restart_impl() = 0;

 private:
  class Bridge;
  AppSettings settings_;
  FrameContext context_;
  std::unique_ptr<Bridge> bridge_;
};

template <class T>
T& AppHandle::state() const {
  const auto& states = rt_->settings().states;
  auto it = states.find(std::type_index(typeid(T)));
  if (it == states.end()) throw std::logic_error("state not managed");
  return *static_cast<T*>(it->second.get());
}

// ---- Building --------------------------------------------------------------------------------

// Makes the backend's runtime; failures are error values.
using BackendFactory = std::function<Result<std::shared_ptr<Runtime>>(AppSettings, FrameContext)>;

class App {
 public:
  explicit App(std::shared_ptr<Runtime> rt) : rt_(std::move(rt)) {}
  AppHandle handle() const { return AppHandle(rt_); }
  Result<void> run() { return rt_->run(); }

 private:
  std::shared_ptr<Runtime> rt_;
};

class Builder {
 public:
  explicit Builder(BackendFactory backend) : backend_(std::move(backend)) {}

  Builder& service(ServiceKind kind);
  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    settings_.states[std::type_index(typeid(T))] = std::move(state);
    return *this;
  }
  Builder& invoke_handler(CommandHandler handler);
  Builder& setup(SetupHook hook);
  Builder& on_menu_event(MenuEventHandler handler);

  Result<App> build(FrameContext context);

 private:
  BackendFactory backend_;
  AppSettings settings_;
};

}  // namespace velmora::shell
