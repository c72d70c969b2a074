/*
 * Implements the shell's handles and builder on top of Runtime's backend hooks. Window, Webview
 * and AppHandle hold only a shared Runtime pointer and a label, and each call passes that label to
 * the matching *_impl hook, so every operation looks the target up again. Builder collects
 * services, state and hooks into AppSettings and gives them, with the context, to the backend
 * factory. Runtime::run passes the setup hook to the backend's loop as its ready callback. Service
 * calls check registration before reaching the backend.
 */
#include "shell/shell.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace velmora::shell {

// The returned names are the keys that service_settings looks up in the config's services table; a
// value outside the enum falls through the switch and gives the empty string.
const char* service_name(ServiceKind kind) {
  switch (kind) {
    case ServiceKind::Opener: return "opener";
    case ServiceKind::Dialog: return "dialog";
    case ServiceKind::Updater: return "updater";
  }
  return "";
}

// ---- Window ----------------------------------------------------------------------------------

Result<double> Window::scale_factor() const { return rt_->window_scale_factor_impl(label_); }
Result<PhysicalSize> Window::inner_size() const { return rt_->window_inner_size_impl(label_); }
Result<void> Window::set_focus() const { return rt_->window_set_focus_impl(label_); }
Result<void> Window::close() const { return rt_->window_close_impl(label_); }
Result<void> Window::on_window_event(WindowEventHandler handler) const {
  return rt_->window_on_event_impl(label_, std::move(handler));
}
Result<Webview> Window::add_child(WebviewOptions options, LogicalPosition position, LogicalSize size) const {
  // The label is copied first because options is moved into the backend call, so its label cannot
  // be read afterwards.
  std::string label = options.label;
  auto added = rt_->add_child_webview_impl(label_, std::move(options), position, size);
  if (!added) return added.error();
  return Webview(rt_, std::move(label));
}

// ---- Webview ---------------------------------------------------------------------------------

Result<void> Webview::set_position(LogicalPosition position) const {
  return rt_->webview_set_position_impl(label_, position);
}
Result<void> Webview::set_size(LogicalSize size) const { return rt_->webview_set_size_impl(label_, size); }
Result<void> Webview::show() const { return rt_->webview_set_visible_impl(label_, true); }
Result<void> Webview::hide() const { return rt_->webview_set_visible_impl(label_, false); }
Result<void> Webview::close() const { return rt_->webview_close_impl(label_); }
Result<void> Webview::navigate(const std::string& url) const { return rt_->webview_navigate_impl(label_, url); }
Result<void> Webview::eval(const std::string& script) const { return rt_->webview_eval_impl(label_, script); }
Result<void> Webview::set_focus() const { return rt_->webview_set_focus_impl(label_); }
Result<std::string> Webview::url() const { return rt_->webview_url_impl(label_); }
Result<void> Webview::with_native(std::function<void(void*)> f) const {
  return rt_->webview_with_native_impl(label_, std::move(f));
}

// ---- AppHandle -------------------------------------------------------------------------------

std::optional<Window> AppHandle::get_window(const std::string& label) const {
  // Existence is checked only here; if the window goes later, the handle's calls return errors
  // from the backend.
  if (!rt_->has_window_impl(label)) return std::nullopt;
  return Window(rt_, label);
}

std::vector<std::string> AppHandle::window_labels() const { return rt_->window_labels_impl(); }

std::optional<Webview> AppHandle::get_webview(const std::string& label) const {
  if (!rt_->has_webview_impl(label)) return std::nullopt;
  return Webview(rt_, label);
}

std::optional<WebviewWindow> AppHandle::get_webview_window(const std::string& label) const {
  // A webview window needs a window and a web view under the same label, and the web view must sit
  // in that same window. A child web view labelled like some other window fails the second test.
  if (!rt_->has_window_impl(label) || !rt_->has_webview_impl(label)) return std::nullopt;
  if (rt_->webview_window_label_impl(label) != label) return std::nullopt;
  return WebviewWindow(rt_, label);
}

Result<Window> AppHandle::build_window(WindowOptions options) const {
  std::string label = options.label;
  auto built = rt_->build_window_impl(options);
  if (!built) return built.error();
  return Window(rt_, std::move(label));
}

Result<WebviewWindow> AppHandle::build_webview_window(WebviewWindowOptions options) const {
  // The label is read before the move, as in add_child.
  std::string label = options.webview.label;
  auto built = rt_->build_webview_window_impl(std::move(options));
  if (!built) return built.error();
  return WebviewWindow(rt_, std::move(label));
}

Result<void> AppHandle::set_menu(const Menu& menu) const { return rt_->set_menu_impl(menu); }

Result<void> AppHandle::emit_to(const std::string& label, const std::string& event,
                                const std::string& payload_json) const {
  return rt_->emit_to_impl(label, event, payload_json);
}

Result<void> AppHandle::run_on_main_thread(std::function<void()> f) const {
  return rt_->run_on_main_thread_impl(std::move(f));
}

void AppHandle::expect_hosted_webview(bool expected) const { rt_->expect_hosted_webview_impl(expected); }

namespace {
// An unset variable and an empty one are treated alike, so HOME= falls back as if HOME were not
// set.
std::optional<std::string> env_nonempty(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}
}  // namespace

std::optional<std::filesystem::path> AppHandle::home_dir() const {
  if (auto home = env_nonempty("HOME")) return std::filesystem::path(*home);
  // When HOME is unusable, the password entry of the real user id is used, skipping a missing or
  // empty home directory.
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0')
    return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> AppHandle::app_config_dir() const {
  const std::string& id = rt_->context().config.bundle_identifier;
  // A relative XDG_CONFIG_HOME is ignored. For example, XDG_CONFIG_HOME=cfg with HOME=/home/u
  // gives /home/u/.config/<bundle_identifier>.
  if (auto xdg = env_nonempty("XDG_CONFIG_HOME"); xdg && std::filesystem::path(*xdg).is_absolute())
    return std::filesystem::path(*xdg) / id;
  if (auto home = home_dir()) return *home / ".config" / id;
  return std::nullopt;
}

std::optional<std::filesystem::path> AppHandle::download_dir() const { return rt_->download_dir_impl(); }

Result<void> AppHandle::open_url(const std::string& url) const {
  // Registration comes only from Builder::service; an unregistered service is an error value, and
  // the backend is never called.
  if (!rt_->has_service(ServiceKind::Opener)) return make_error("the opener service is not registered");
  return rt_->open_url_impl(url);
}

Result<void> AppHandle::show_message_dialog(MessageDialog dialog, DialogCallback callback) const {
  if (!rt_->has_service(ServiceKind::Dialog)) return make_error("the dialog service is not registered");
  return rt_->show_message_dialog_impl(std::move(dialog), std::move(callback));
}

const nlohmann::ordered_json* AppHandle::service_settings(ServiceKind kind) const {
  // Returns nullptr when the service is unregistered or has no settings entry. Otherwise the
  // pointer refers into the runtime's context.
  if (!rt_->has_service(kind)) return nullptr;
  const auto& services = rt_->context().config.services;
  auto it = services.find(service_name(kind));
  return it == services.end() ? nullptr : &*it;
}

const FrameContext& AppHandle::context() const { return rt_->context(); }
void AppHandle::exit(int code) const { rt_->exit_impl(code); }
void AppHandle::restart() const { rt_->restart_impl(); }

// ---- Runtime ---------------------------------------------------------------------------------

bool Runtime::has_service(ServiceKind kind) const {
  // A linear scan; a kind registered twice still matches, at its first entry.
  for (ServiceKind k : settings_.services)
    if (k == kind) return true;
  return false;
}

Result<void> Runtime::run() {
  // The backend calls this lambda once its loop is ready. When no setup hook is set, this counts
  // as success.
  return run_loop_impl([this]() -> Result<void> {
    if (!settings_.setup) return {};
    // shared_from_this needs the runtime to be owned by a shared_ptr, which the factory's result
    // is.
    auto done = settings_.setup(AppHandle(shared_from_this()));
    // The hook's message is kept after a fixed prefix, so callers can tell a setup failure from a
    // loop error.
    if (!done) return make_error("error encountered during setup hook: " + done.error().message);
    return {};
  });
}

void Runtime::dispatch_menu_event(const std::string& id) {
  // Menu choices are dropped when no handler was set.
  if (settings_.menu_handler) settings_.menu_handler(AppHandle(shared_from_this()), id);
}

void Runtime::expect_hosted_webview_impl(bool) {}

std::optional<std::filesystem::path> Runtime::download_dir_impl() {
  // Derived from home_dir. For example, HOME=/home/u gives /home/u/Downloads, and with no home at
  // all there is no download directory.
  auto home = AppHandle(shared_from_this()).home_dir();
  if (!home) return std::nullopt;
  return *home / "Downloads";
}

// ---- Builder ---------------------------------------------------------------------------------

Builder& Builder::service(ServiceKind kind) {
  // Duplicates are kept, and has_service treats them as one.
  settings_.services.push_back(kind);
  return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
  settings_.command_handler = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  settings_.setup = std::move(hook);
  return *this;
}
Builder& Builder::on_menu_event(MenuEventHandler handler) {
  settings_.menu_handler = std::move(handler);
  return *this;
}

Result<App> Builder::build(FrameContext context) {
  // Without a factory nothing is built, and the collected settings stay in the Builder.
  if (!backend_) return make_error("no shell backend");
  // The settings and context are moved into the factory, so build uses up what the Builder
  // collected. A factory error is passed on unchanged.
  auto rt = backend_(std::move(settings_), std::move(context));
  if (!rt) return rt.error();
  return App(std::move(rt.value()));
}

}  // namespace velmora::shell
