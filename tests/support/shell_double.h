#pragma once

// A recording, in-memory shell for fast tests. Every operation is logged; any operation can be
// told to fail, optionally only for one label, so that each "ignore the error" path is testable.
// Everything runs synchronously on the calling thread.

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell.h"

namespace velmora::testing {

class ShellDouble : public shell::Runtime {
 public:
  struct WindowRec {
    shell::WindowOptions options;
    double scale_factor = 1.0;
    shell::PhysicalSize inner;  // physical pixels
    std::vector<shell::WindowEventHandler> handlers;
    bool focused = false;
  };
  struct WebviewRec {
    shell::WebviewOptions options;
    std::string window;
    shell::LogicalPosition position;
    shell::LogicalSize size;
    bool visible = true;
    std::string url;
    int loads = 0;  // navigations, the first load included
    std::vector<std::string> evals;
  };
  struct Emitted {
    std::string label;
    std::string event;
    std::string payload;  // JSON text as sent
  };

  using Runtime::Runtime;

  // A backend factory that makes a double and hands it to the test through `out`.
  static shell::BackendFactory factory(std::shared_ptr<ShellDouble>* out);
  // A double built directly, for tests that drive the frame without start-up.
  static std::shared_ptr<ShellDouble> make(shell::AppSettings settings = {}, shell::FrameContext context = {});

  shell::AppHandle handle() { return shell::AppHandle(shared_from_this()); }

  // Failure injection: the operation (e.g. "set_size") fails for every label, or for one.
  void fail(const std::string& op, const std::string& label = "*");
  void clear_failures();

  // A page call from the web view with this label, as if its page at page_url had invoked cmd.
  std::pair<bool, std::string> invoke(const std::string& webview_label, const std::string& page_url,
                                      const std::string& command, const nlohmann::json& payload = nlohmann::json::object());
  std::pair<bool, std::string> post(const std::string& webview_label, const std::string& page_url,
                                    const nlohmann::json& message);

  // Window events as the platform would send them.
  void resize_window(const std::string& label, shell::PhysicalSize physical);
  void change_scale_factor(const std::string& label, double scale, shell::PhysicalSize physical);

  std::vector<std::string> log() const;
  void clear_log();
  std::vector<Emitted> emitted() const;
  std::vector<std::string> opened_urls() const;
  std::optional<WindowRec> window(const std::string& label) const;
  std::optional<WebviewRec> webview(const std::string& label) const;
  std::vector<std::string> webview_labels() const;
  bool loop_ran() const { return loop_ran_; }
  // The web view that was last given the keyboard focus; empty before any.
  std::string focused_webview() const {
    std::lock_guard lock(mutex_);
    return focused_webview_;
  }
  std::optional<int> exit_code() const { return exit_code_; }
  void set_download_dir(std::optional<std::filesystem::path> dir) { download_dir_ = std::move(dir); }
  // What the frame last said of a hosted web view to come (expect_hosted_webview); nothing
  // before it said anything.
  std::optional<bool> hosted_webview_expected() const {
    std::lock_guard lock(mutex_);
    return hosted_webview_expected_;
  }
  // Message dialogs: every one shown is kept; `answer` picks the button (its index, or nullopt
  // for a dialog dismissed without a choice) and may run on any thread. Without an answer set,
  // each dialog is dismissed at once.
  using DialogAnswer = std::function<std::optional<std::size_t>(const shell::MessageDialog&)>;
  void set_dialog_answer(DialogAnswer answer);
  std::vector<shell::MessageDialog> dialogs() const;
  // Ends the loop as the platform does: run_on_main_thread fails from now on, and every window
  // and web view goes, with the hooks and handlers (and the handle copies) they hold.
  void end_loop();

 protected:
  shell::Result<void> run_loop_impl(std::function<shell::Result<void>()> on_ready) override;
  bool has_window_impl(const std::string& label) override;
  bool has_webview_impl(const std::string& label) override;
  shell::Result<void> build_window_impl(const shell::WindowOptions& options) override;
  shell::Result<void> build_webview_window_impl(shell::WebviewWindowOptions options) override;
  shell::Result<void> add_child_webview_impl(const std::string& window, shell::WebviewOptions options,
                                             shell::LogicalPosition position, shell::LogicalSize size) override;
  shell::Result<double> window_scale_factor_impl(const std::string& label) override;
  shell::Result<shell::PhysicalSize> window_inner_size_impl(const std::string& label) override;
  shell::Result<void> window_set_focus_impl(const std::string& label) override;
  shell::Result<void> window_close_impl(const std::string& label) override;
  shell::Result<void> window_on_event_impl(const std::string& label, shell::WindowEventHandler handler) override;
  shell::Result<void> webview_set_position_impl(const std::string& label, shell::LogicalPosition position) override;
  shell::Result<void> webview_set_size_impl(const std::string& label, shell::LogicalSize size) override;
  shell::Result<void> webview_set_visible_impl(const std::string& label, bool visible) override;
  shell::Result<void> webview_set_focus_impl(const std::string& label) override;
  shell::Result<void> webview_close_impl(const std::string& label) override;
  shell::Result<void> webview_navigate_impl(const std::string& label, const std::string& url) override;
  shell::Result<void> webview_eval_impl(const std::string& label, const std::string& script) override;
  shell::Result<std::string> webview_url_impl(const std::string& label) override;
  shell::Result<void> webview_with_native_impl(const std::string& label, std::function<void(void*)> f) override;
  std::optional<std::string> webview_window_label_impl(const std::string& label) override;
  shell::Result<shell::LogicalPosition> webview_position_impl(const std::string& label) override;
  shell::Result<shell::LogicalSize> webview_size_impl(const std::string& label) override;
  std::vector<std::string> window_labels_impl() override;
  std::vector<std::string> webview_labels_impl() override;
  shell::Result<std::string> window_title_impl(const std::string& label) override;
  shell::Result<bool> window_is_focused_impl(const std::string& label) override;
  shell::Result<bool> window_is_visible_impl(const std::string& label) override;
  shell::Result<void> set_menu_impl(const shell::Menu& menu) override;
  shell::Result<void> emit_to_impl(const std::string& label, const std::string& event,
                                   const std::string& payload_json) override;
  shell::Result<void> run_on_main_thread_impl(std::function<void()> f) override;
  shell::Result<void> open_url_impl(const std::string& url) override;
  shell::Result<void> show_message_dialog_impl(shell::MessageDialog dialog, shell::DialogCallback callback) override;
  std::optional<std::filesystem::path> download_dir_impl() override;
  void expect_hosted_webview_impl(bool expected) override;
  void exit_impl(int code) override;
  void restart_impl() override;

 private:
  // Logs the call; an error when the test told this operation to fail.
  shell::Result<void> record(const std::string& op, const std::string& label, const std::string& detail = {});

  mutable std::recursive_mutex mutex_;
  std::vector<std::string> log_;
  std::set<std::pair<std::string, std::string>> failures_;
  std::map<std::string, WindowRec> windows_;
  std::map<std::string, WebviewRec> webviews_;
  std::vector<Emitted> emitted_;
  std::vector<std::string> opened_;
  std::optional<std::filesystem::path> download_dir_;
  std::optional<bool> hosted_webview_expected_;
  DialogAnswer dialog_answer_;
  std::vector<shell::MessageDialog> dialogs_;
  std::optional<int> exit_code_;
  bool loop_ran_ = false;
  std::string focused_webview_;
  bool ended_ = false;
};

}  // namespace velmora::testing
