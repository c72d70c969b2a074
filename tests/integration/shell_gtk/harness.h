#pragma once

// A real GTK application for one test: a tiny FrameContext with one brotli page, a command
// handler that records what pages send, a watchdog, and a loopback HTTP server.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
  Result<void> run(int timeout_seconds = 30);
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

// Serves fixed pages on 127.0.0.1 (any path not listed: 404) and records request targets.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::map<std::string, std::string> pages);  // path -> HTML
  ~LoopbackServer();
  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;
  std::vector<std::string> requests() const;
  // Adds raw headers to the response of one path.
  void set_headers(const std::string& path, std::string headers);

 private:
  void serve();
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::map<std::string, std::string> pages_;
  std::map<std::string, std::string> headers_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Runs a command line (xdotool, for instance) and returns its standard output.
std::string run_command(const std::string& command);

}  // namespace velmora::shell::test
