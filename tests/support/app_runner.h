#pragma once

// The real application in the calling process: frame::run with the GTK backend and the
// built-in configuration, as main() runs it. A driver thread gets the application handle once
// the rail web view exists, drives the app through it and the page helpers of webkit_page.h,
// and the app ends when the driver returns. Used by the application's integration tests and
// by the whole-program benchmarks.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shell/shell.h"
#include "webkit_page.h"

namespace velmora::test {

struct AppRun {
  int status = -1;          // what frame::run returned
  bool timed_out = false;   // the watchdog ended the loop
  std::string failure;      // the rail never appeared, or what the driver threw
  std::string errors;       // what the application wrote to its error stream
};

// Runs the application until `drive` returns (or throws) and then ends it with exit(0).
AppRun run_app(const std::function<void(const shell::AppHandle&)>& drive,
               std::chrono::seconds timeout = std::chrono::seconds(150));

// The application's config directory (VELMORA_CONFIG_DIR, set by xvfb-run-test).
std::filesystem::path config_dir();
// The bytes of the store file; nullopt when it does not exist.
std::optional<std::string> store_file();
// Writes a store whose one instance, active, is at `address` (a fixture server, say), so the
// application starts with that instance's web view. Call before run_app; gives back the web
// view's label.
std::string store_one_instance(const std::string& address, const std::string& id = "i0000f1c5");

}  // namespace velmora::test
