#pragma once

// A real GTK application for one test: a tiny FrameContext with one brotli page, a command
// handler that records what pages send, a watchdog, and a loopback HTTP server.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "shell/gtk/backend.h"
#include "shell/shell.h"

namespace velmora::shell::test {

// The embedded page "/index.html" (any other path resolves to it as well).
FrameContext tiny_context(const std::string& index_html = "<!doctype html><title>rail</title><p>rail</p>");

struct Report {
  Caller caller;
  nlohmann::json body;
};

class Harness {
 public:
  explicit Harness(FrameContext context = tiny_context());

  // Set before run(). The setup gets the handle; on_report runs on the main thread for every
  // "report" command (answered with null).
  std::function<Result<void>(const AppHandle&)> setup;
  std::function<void(const AppHandle&, const Report&)> on_report;
  std::function<bool(Invoke&)> on_command;  // other commands; "echo" and "fail" are built in

  // Runs the loop until the test ends it or the watchdog does (then timed_out() is true).
  Result<void> run(int timeout_seconds = 120);
  bool timed_out() const { return timed_out_; }
  AppHandle handle() const { return app_->handle(); }
  std::vector<Report> reports() const;

 private:
  std::unique_ptr<App> app_;
  mutable std::mutex mutex_;
  std::vector<Report> reports_;
  std::atomic<bool> timed_out_{false};
};

// Options for a child web view showing the embedded page, with page scripts.
WebviewOptions app_page(const std::string& label, std::vector<std::string> init_scripts = {});

// A script that reports {key: <expression>} once the page has loaded.
std::string report_on_load(const std::string& object_expression);

// Presses `key` as a user would, in the X window that `xdotool search <search>` finds (focused
// first: there is no window manager under the test's X server), and again until `answered`
// (or three minutes have passed). xdotool gives up when a window goes while it searches or
// sends (BadWindow), so one press may not arrive.
void press_until_answered(const std::string& search, const std::string& key, const std::function<bool()>& answered);

// The loopback server and run_command are shared with the application's tests.
using ::velmora::test::LoopbackServer;
using ::velmora::test::run_command;

}  // namespace velmora::shell::test
