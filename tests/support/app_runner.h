#pragma once

// The real application in the calling process: frame::run with the GTK backend and the
// built-in configuration, as main() runs it. A driver thread gets the application handle once
// the rail web view exists, drives the app through it and the page helpers of webkit_page.h,
// and the app ends when the driver returns. Used by the application's integration tests and
// by the whole-program benchmarks.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "frame/page_limits.h"
#include "shell/shell.h"
#include "webkit_page.h"

namespace velmora::test {

struct AppRun {
  int status = -1;          // what frame::run returned
  bool timed_out = false;   // the watchdog ended the loop
  std::string failure;      // the rail never appeared, or what the driver threw
  std::string errors;       // what the application wrote to its error stream
};

// A clock that stands still until the test moves it: for the application's per-page limits, so
// a test decides which of a page's actions fall within one interval, however slow the machine,
// and for the judgement of downloads, so a test need not wait for minutes to pass.
class ManualClock {
 public:
  frame::PageClock clock() const {
    return [now = now_] { return now->load(); };
  }
  void advance(std::chrono::steady_clock::duration by) { now_->store(now_->load() + by); }

 private:
  std::shared_ptr<std::atomic<std::chrono::steady_clock::time_point>> now_ =
      std::make_shared<std::atomic<std::chrono::steady_clock::time_point>>(std::chrono::steady_clock::time_point{});
};

// A clock for the per-page limits on which a whole interval passes between any two readings,
// for tests of other things in which one page opens several windows in quick succession.
inline frame::PageClock unlimited_pace() {
  auto readings = std::make_shared<std::atomic<long>>(0);
  return [readings] { return std::chrono::steady_clock::time_point{} + frame::PAGE_ACTION_INTERVAL * ++*readings; };
}

// Runs the application until `drive` returns (or throws) and then ends it with exit(0). The
// per-page limits run on `page_clock` when one is given, and running downloads are judged by
// `download_clock` when one is given; else both run on the real clock.
AppRun run_app(const std::function<void(const shell::AppHandle&)>& drive,
               std::chrono::seconds timeout = std::chrono::seconds(150), frame::PageClock page_clock = {},
               frame::PageClock download_clock = {});

// The application's config directory (VELMORA_CONFIG_DIR, set by xvfb-run-test).
std::filesystem::path config_dir();
// The bytes of the store file; nullopt when it does not exist.
std::optional<std::string> store_file();
// Writes a store whose one instance, active, is at `address` (a fixture server, say), so the
// application starts with that instance's web view. Call before run_app; gives back the web
// view's label.
std::string store_one_instance(const std::string& address, const std::string& id = "i0000f1c5");

}  // namespace velmora::test
