#include "shell_double.h"

#include <sstream>

namespace velmora::testing {

using shell::Error;
using shell::LogicalPosition;
using shell::LogicalSize;
using shell::PhysicalSize;
using shell::Result;

namespace {
// Uses the stream's default formatting, so 800.0 prints as "800" and 1.5 as "1.5", which keeps log
// lines short and easy to compare.
std::string fmt(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}
}  // namespace

// The lambda keeps only the pointer, so whatever `out` points at must still exist when the shell
// calls the factory. A null `out` just skips the hand-back.
shell::BackendFactory ShellDouble::factory(std::shared_ptr<ShellDouble>* out) {
  return [out](shell::AppSettings settings, shell::FrameContext context) -> Result<std::shared_ptr<shell::Runtime>> {
    auto rt = std::make_shared<ShellDouble>(std::move(settings), std::move(context));
    if (out != nullptr) *out = rt;
    return std::shared_ptr<shell::Runtime>(rt);
  };
}

std::shared_ptr<ShellDouble> ShellDouble::make(shell::AppSettings settings, shell::FrameContext context) {
  return std::make_shared<ShellDouble>(std::move(settings), std::move(context));
}

void ShellDouble::fail(const std::string& op, const std::string& label) {
  std::lock_guard lock(mutex_);
  failures_.insert({op, label});
}

void ShellDouble::clear_failures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

// The line joins only the parts that are not empty, so record("set_size", "main", "800x600") logs
// "set_size main 800x600" and record("run_loop", "") logs "run_loop". The call is logged even when
// it then fails. Callers already holding mutex_ can call this because the mutex is recursive.
Result<void> ShellDouble::record(const std::string& op, const std::string& label, const std::string& detail) {
  std::lock_guard lock(mutex_);
  std::string line = op;
  if (!label.empty()) line += " " + label;
  if (!detail.empty()) line += " " + detail;
  log_.push_back(line);
  // Either the wildcard entry made by fail(op) or an entry for this exact label makes the
  // operation fail.
  if (failures_.count({op, "*"}) || failures_.count({op, label})) return Error{op + " failed"};
  return {};
}

std::pair<bool, std::string> ShellDouble::invoke(const std::string& webview_label, const std::string& page_url,
                                                 const std::string& command, const nlohmann::json& payload) {
  // Wraps the call as {"cmd": command, "payload": payload}, the message shape that post hands on.
  return post(webview_label, page_url, {{"cmd", command}, {"payload", payload}});
}

std::pair<bool, std::string> ShellDouble::post(const std::string& webview_label, const std::string& page_url,
                                               const nlohmann::json& message) {
  // The default answer is only returned if the handler never replies; the check below replaces it
  // in that case.
  std::pair<bool, std::string> answer{false, "<no answer>"};
  int replies = 0;
  // An unknown web view gives an empty window label rather than an error, so the message is still
  // delivered.
  std::string window = webview_window_label_impl(webview_label).value_or("");
  handle_page_message({webview_label, window, page_url}, message, [&](bool ok, std::string text) {
    ++replies;
    answer = {ok, std::move(text)};
  });
  // The reply must arrive synchronously and exactly once. Zero replies give {false, "<0
  // replies>"}, and two give {false, "<2 replies>"}, even if a reply said ok.
  if (replies != 1) answer = {false, "<" + std::to_string(replies) + " replies>"};
  return answer;
}

// Neither logged nor subject to fail(). An unknown label does nothing and fires no event.
void ShellDouble::resize_window(const std::string& label, PhysicalSize physical) {
  std::vector<shell::WindowEventHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    it->second.inner = physical;
    // The handlers are copied, so a handler that registers another handler or closes the window
    // does not change the list being iterated.
    handlers = it->second.handlers;
  }
  shell::WindowEvent e;
  e.kind = shell::WindowEvent::Kind::Resized;
  e.size = physical;
  for (auto& h : handlers) h(e);
}

// The new scale and the new physical size are both stored before the event fires, so a handler
// that queries the window sees the new values.
void ShellDouble::change_scale_factor(const std::string& label, double scale, PhysicalSize physical) {
  std::vector<shell::WindowEventHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    it->second.scale_factor = scale;
    it->second.inner = physical;
    handlers = it->second.handlers;
  }
  shell::WindowEvent e;
  e.kind = shell::WindowEvent::Kind::ScaleFactorChanged;
  e.scale_factor = scale;
  e.size = physical;
  for (auto& h : handlers) h(e);
}

std::vector<std::string> ShellDouble::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void ShellDouble::clear_log() {
  std::lock_guard lock(mutex_);
  // Also clears the emitted events, so after this both lists only hold what happens next.
  log_.clear();
  emitted_.clear();
}

std::vector<ShellDouble::Emitted> ShellDouble::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

std::vector<std::string> ShellDouble::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

// Returns a copy of the record, which does not change with later calls.
std::optional<ShellDouble::WindowRec> ShellDouble::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::optional<ShellDouble::WebviewRec> ShellDouble::webview(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = webviews_.find(label);
  if (it == webviews_.end()) return std::nullopt;
  return it->second;
}

// ---- Backend hooks ---------------------------------------------------------------------------

Result<void> ShellDouble::run_loop_impl(std::function<Result<void>()> on_ready) {
  // If run_loop is set to fail, on_ready never runs and loop_ran() stays false.
  if (auto r = record("run_loop", ""); !r) return r;
  loop_ran_ = true;
  auto ready = on_ready();
  // The loop ends as soon as on_ready returns, so anything the test wants to do while the loop
  // runs must happen inside on_ready.
  end_loop();
  return ready;
}

void ShellDouble::end_loop() {
  // The maps are swapped out under the lock and destroyed when the function returns, after the
  // lock is released. Handlers and handle copies held in them are therefore released without
  // holding mutex_.
  std::map<std::string, WindowRec> windows;
  std::map<std::string, WebviewRec> webviews;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    windows.swap(windows_);
    webviews.swap(webviews_);
  }
  // Listeners are dropped by web view label, because the web views themselves are already out of
  // the live map.
  for (const auto& [label, w] : webviews) forget_listeners(label);
}

bool ShellDouble::has_window_impl(const std::string& label) {
  std::lock_guard lock(mutex_);
  return windows_.count(label) != 0;
}

bool ShellDouble::has_webview_impl(const std::string& label) {
  std::lock_guard lock(mutex_);
  return webviews_.count(label) != 0;
}

Result<void> ShellDouble::build_window_impl(const shell::WindowOptions& options) {
  std::lock_guard lock(mutex_);
  // For example "Main 800x600 min 400x300" is logged for a window with a minimum size.
  std::string sizes = fmt(options.inner_size.width) + "x" + fmt(options.inner_size.height);
  if (options.min_inner_size)
    sizes += " min " + fmt(options.min_inner_size->width) + "x" + fmt(options.min_inner_size->height);
  // Logging happens before the duplicate check, so a rejected duplicate still appears in the log.
  if (auto r = record("build_window", options.label, options.title + " " + sizes); !r) return r;
  if (windows_.count(options.label)) return Error{"a window labelled " + options.label + " exists"};
  WindowRec w;
  w.options = options;
  // The physical size starts equal to the logical size, truncated to whole pixels, matching the
  // default scale factor of 1.0.
  w.inner = {static_cast<std::uint32_t>(options.inner_size.width), static_cast<std::uint32_t>(options.inner_size.height)};
  windows_[options.label] = w;
  return {};
}

Result<void> ShellDouble::build_webview_window_impl(shell::WebviewWindowOptions options) {
  std::lock_guard lock(mutex_);
  const std::string label = options.webview.label;
  if (auto r = record("build_webview_window", label, options.webview.url.value); !r) return r;
  // The label must be free as both a window and a web view, because this builds one of each under
  // it.
  if (windows_.count(label) || webviews_.count(label)) return Error{"the label " + label + " is taken"};
  WindowRec w;
  w.options = {label, options.title, options.inner_size, std::nullopt};
  w.inner = {static_cast<std::uint32_t>(options.inner_size.width), static_cast<std::uint32_t>(options.inner_size.height)};
  windows_[label] = w;
  WebviewRec v;
  v.url = options.webview.url.value;
  v.options = std::move(options.webview);
  v.window = label;
  // Reads inner_size from options after the move; only options.webview was moved, so this field is
  // still intact.
  v.size = options.inner_size;
  // loads counts the first page load, so a later navigate makes it 2.
  v.loads = 1;
  webviews_[label] = std::move(v);
  return {};
}

Result<void> ShellDouble::add_child_webview_impl(const std::string& window, shell::WebviewOptions options,
                                                 LogicalPosition position, LogicalSize size) {
  std::lock_guard lock(mutex_);
  const std::string label = options.label;
  // The log line's label is the parent window, so fail("add_child", "main") makes every child
  // added to "main" fail. The web view's own label goes into the detail.
  if (auto r = record("add_child", window, label + " " + options.url.value + " at " + fmt(position.x) + "," +
                                               fmt(position.y) + " " + fmt(size.width) + "x" + fmt(size.height));
      !r)
    return r;
  if (!windows_.count(window)) return Error{"no window labelled " + window};
  if (webviews_.count(label)) return Error{"a web view labelled " + label + " exists"};
  WebviewRec v;
  v.url = options.url.kind == shell::WebviewUrl::Kind::App ? "velmora://localhost/" + options.url.value
                                                             : options.url.value;
  v.options = std::move(options);
  v.window = window;
  v.position = position;
  v.size = size;
  v.loads = 1;
  webviews_[label] = std::move(v);
  return {};
}

Result<double> ShellDouble::window_scale_factor_impl(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (auto r = record("scale_factor", label); !r) return r.error();
  auto it = windows_.find(label);
  if (it == windows_.end()) return Error{"no window labelled " + label};
  return it->second.scale_factor;
}

Result<PhysicalSize> ShellDouble::window_inner_size_impl(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (auto r = record("inner_size", label); !r) return r.error();
  auto it = windows_.find(label);
  if (it == windows_.end()) return Error{"no window labelled " + label};
  return it->second.inner;
}

Result<void> ShellDouble::window_set_focus_impl(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (auto r = record("set_focus", label); !r) return r;
  auto it = windows_.find(label);
  if (it == windows_.end()) return Error{"no window labelled " + label};
  it->second.focused = true;
  return {};
}

Result<void> ShellDouble::window_close_impl(const std::string& label) {
  std::vector<shell::WindowEventHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    if (auto r = record("close_window", label); !r) return r;
    auto it = windows_.find(label);
    if (it == windows_.end()) return Error{"no window labelled " + label};
    handlers = it->second.handlers;
    windows_.erase(it);
    // Every web view placed in the closing window is removed along with it.
    std::erase_if(webviews_, [&](const auto& kv) { return kv.second.window == label; });
  }
  // Both events fire unconditionally, CloseRequested first, so a handler cannot stop the close.
  // They fire after the records are gone.
  shell::WindowEvent e;
  e.kind = shell::WindowEvent::Kind::CloseRequested;
  for (auto& h : handlers) h(e);
  e.kind = shell::WindowEvent::Kind::Destroyed;
  for (auto& h : handlers) h(e);
  return {};
}

Result<void> ShellDouble::window_on_event_impl(const std::string& label, shell::WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  if (auto r = record("on_window_event", label); !r) return r;
  auto it = windows_.find(label);
  if (it == windows_.end()) return Error{"no window labelled " + label};
  it->second.handlers.push_back(std::move(handler));
  return {};
}

// Expands to code that declares `lock`, `it` and `v` in the calling function. It returns from that
// function early on an injected failure or an unknown label.
#define VELMORA_WEBVIEW_OP(op, detail)                                      \
  std::lock_guard lock(mutex_);                                             \
  if (auto r = record(op, label, detail); !r) return r;                     \
  auto it = webviews_.find(label);                                          \
  if (it == webviews_.end()) return Error{"no web view labelled " + label}; \
  auto& v = it->second;

Result<void> ShellDouble::webview_set_position_impl(const std::string& label, LogicalPosition position) {
  VELMORA_WEBVIEW_OP("set_position", fmt(position.x) + "," + fmt(position.y))
  v.position = position;
  return {};
}

Result<void> ShellDouble::webview_set_size_impl(const std::string& label, LogicalSize size) {
  VELMORA_WEBVIEW_OP("set_size", fmt(size.width) + "x" + fmt(size.height))
  v.size = size;
  return {};
}

Result<void> ShellDouble::webview_set_visible_impl(const std::string& label, bool visible) {
  // Logged as "show" or "hide", which are the names to pass to fail().
  VELMORA_WEBVIEW_OP(visible ? "show" : "hide", "")
  v.visible = visible;
  return {};
}

Result<void> ShellDouble::webview_set_focus_impl(const std::string& label) {
  VELMORA_WEBVIEW_OP("focus", "")
  (void)v;
  // Only the web view name is stored; the owning window's focused flag is left unchanged.
  focused_webview_ = label;
  return {};
}

Result<void> ShellDouble::webview_close_impl(const std::string& label) {
  VELMORA_WEBVIEW_OP("close_webview", "")
  (void)v;
  // The erase happens while still holding the lock; forget_listeners below runs under it too,
  // which the recursive mutex allows.
  webviews_.erase(it);
  forget_listeners(label);
  return {};
}

Result<void> ShellDouble::webview_navigate_impl(const std::string& label, const std::string& url) {
  VELMORA_WEBVIEW_OP("navigate", url)
  v.url = url;
  // A navigation counts as a new load and drops the old page's listeners.
  ++v.loads;
  forget_listeners(label);
  return {};
}

Result<void> ShellDouble::webview_eval_impl(const std::string& label, const std::string& script) {
  VELMORA_WEBVIEW_OP("eval", "")
  v.evals.push_back(script);
  return {};
}

#undef VELMORA_WEBVIEW_OP

// Plain queries like this are not logged and cannot be made to fail.
Result<std::string> ShellDouble::webview_url_impl(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = webviews_.find(label);
  if (it == webviews_.end()) return Error{"no web view labelled " + label};
  return it->second.url;
}

Result<void> ShellDouble::webview_with_native_impl(const std::string& label, std::function<void(void*)> f) {
  {
    std::lock_guard lock(mutex_);
    if (auto r = record("with_native", label); !r) return r;
    if (!webviews_.count(label)) return Error{"no web view labelled " + label};
  }
  // No native view exists here, so the callback gets nullptr; it runs outside the lock.
  f(nullptr);
  return {};
}

std::optional<std::string> ShellDouble::webview_window_label_impl(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = webviews_.find(label);
  if (it == webviews_.end()) return std::nullopt;
  return it->second.window;
}

Result<LogicalPosition> ShellDouble::webview_position_impl(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = webviews_.find(label);
  if (it == webviews_.end()) return Error{"no web view labelled " + label};
  return it->second.position;
}

Result<LogicalSize> ShellDouble::webview_size_impl(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = webviews_.find(label);
  if (it == webviews_.end()) return Error{"no web view labelled " + label};
  return it->second.size;
}

std::vector<std::string> ShellDouble::window_labels_impl() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  // std::map iteration gives the labels in sorted order, not in creation order.
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

std::vector<std::string> ShellDouble::webview_labels_impl() { return webview_labels(); }

std::vector<std::string> ShellDouble::webview_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [label, v] : webviews_) out.push_back(label);
  return out;
}

Result<std::string> ShellDouble::window_title_impl(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return Error{"no window labelled " + label};
  return it->second.options.title;
}

Result<bool> ShellDouble::window_is_focused_impl(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return Error{"no window labelled " + label};
  return it->second.focused;
}

Result<bool> ShellDouble::window_is_visible_impl(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (!windows_.count(label)) return Error{"no window labelled " + label};
  // Any known window counts as visible.
  return true;
}

Result<void> ShellDouble::set_menu_impl(const shell::Menu& menu) {
  // Only the number of top-level submenus is logged, e.g. "set_menu 3 submenus".
  return record("set_menu", "", std::to_string(menu.submenus.size()) + " submenus");
}

Result<void> ShellDouble::emit_to_impl(const std::string& label, const std::string& event,
                                       const std::string& payload_json) {
  {
    std::lock_guard lock(mutex_);
    if (auto r = record("emit", label, event); !r) return r;
    // When emit is set to fail, the event is neither kept nor passed to the base class.
    emitted_.push_back({label, event, payload_json});
  }
  return Runtime::emit_to_impl(label, event, payload_json);
}

Result<void> ShellDouble::run_on_main_thread_impl(std::function<void()> f) {
  if (auto r = record("run_on_main_thread", ""); !r) return r;
  // The call is logged before this check, so a late call shows up in the log even though it fails.
  // Otherwise f runs inline on the caller's thread.
  if (ended_) return Error{"the event loop has ended"};
  f();
  return {};
}

Result<void> ShellDouble::open_url_impl(const std::string& url) {
  std::lock_guard lock(mutex_);
  if (auto r = record("open_url", "", url); !r) return r;
  opened_.push_back(url);
  return {};
}

Result<void> ShellDouble::show_message_dialog_impl(shell::MessageDialog dialog, shell::DialogCallback callback) {
  DialogAnswer answer;
  {
    std::lock_guard lock(mutex_);
    if (auto r = record("message_dialog", dialog.parent.value_or(""), dialog.title); !r) return r;
    dialogs_.push_back(dialog);
    // The answer function is copied under the lock and called after releasing it. It may therefore
    // block or wait on another thread without holding mutex_.
    answer = dialog_answer_;
  }
  std::optional<std::size_t> choice;
  // With no answer set, the callback gets nullopt, as for a dismissed dialog.
  if (answer) choice = answer(dialog);
  if (callback) callback(choice);
  return {};
}

void ShellDouble::set_dialog_answer(DialogAnswer answer) {
  std::lock_guard lock(mutex_);
  dialog_answer_ = std::move(answer);
}

std::vector<shell::MessageDialog> ShellDouble::dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

void ShellDouble::expect_hosted_webview_impl(bool expected) {
  std::lock_guard lock(mutex_);
  hosted_webview_expected_ = expected;
}

std::optional<std::filesystem::path> ShellDouble::download_dir_impl() {
  std::lock_guard lock(mutex_);
  return download_dir_;
}

void ShellDouble::exit_impl(int code) {
  (void)record("exit", "", std::to_string(code));
  exit_code_ = code;
}

void ShellDouble::restart_impl() { (void)record("restart", ""); }

}  // namespace velmora::testing
