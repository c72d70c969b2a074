/*
 * Runs the whole application through frame::run with the GTK backend, and wraps the backend
 * factory so that, as soon as the runtime exists, a watchdog is armed and a driver thread is
 * started. The driver waits for the "rail" web view, calls the caller's drive function, records
 * any exception as the failure, and then always asks the loop to exit with 0. On timeout the
 * watchdog marks the run as timed out and exits the loop with 99. The store helpers read and write
 * instances.json in the directory named by VELMORA_CONFIG_DIR.
 */
#include "app_runner.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "config/frame_context.h"
#include "frame/startup.h"
#include "shell/gtk/backend.h"
#include "watchdog.h"

namespace velmora::test {

AppRun run_app(const std::function<void(const shell::AppHandle&)>& drive, std::chrono::seconds timeout,
               frame::PageClock page_clock, frame::PageClock download_clock) {
  AppRun run;
  std::thread driver;
  std::unique_ptr<Watchdog> watchdog;
  std::ostringstream errors;

  auto factory = shell::gtk::backend(std::move(download_clock));
  frame::StartupDeps deps;
  // The backend factory is the one place where the runtime shows up before the loop runs.
  deps.backend = [&](shell::AppSettings settings,
                     shell::FrameContext context) -> shell::Result<std::shared_ptr<shell::Runtime>> {
    auto runtime = factory(std::move(settings), std::move(context));
    if (!runtime) return runtime;
    shell::AppHandle app(runtime.value());
    // The callback writes into run by reference, so the watchdog is disarmed before run is
    // returned.
    watchdog = std::make_unique<Watchdog>(timeout, [&run, app] {
      run.timed_out = true;
      app.exit(99);
    });
    // drive is captured by reference. This holds only because the thread is joined before run_app
    // returns.
    driver = std::thread([&run, &drive, app] {
      // The rail is made by the application's setup, once the loop runs.
      if (!wait_until([&] { return app.get_webview("rail").has_value(); }, std::chrono::seconds(60))) {
        run.failure = "the rail web view never appeared";
      } else {
        try {
          drive(app);
        } catch (const std::exception& e) {
          run.failure = std::string("the driver stopped: ") + e.what();
        }
      }
      // The loop is asked to end even after a failure or a missing rail, so frame::run returns and
      // the failure text reaches the caller through run.failure.
      app.exit(0);
    });
    return runtime;
  };
  deps.make_context = [] { return config::build_frame_context(config::embedded_assets()); };
  // The loop's exit code comes from the GTK runtime, so an exit through the watchdog (99) or
  // through the driver (0) is what frame::run gets back after the loop.
  deps.after_loop = [](const shell::AppHandle& app) { return shell::gtk::exit_code(*app.runtime()); };
  if (page_clock) deps.page_clock = std::move(page_clock);

  run.status = frame::run(std::move(deps), errors);
  // The thread is not joinable when the backend factory failed before starting it.
  if (driver.joinable()) driver.join();
  if (watchdog) watchdog->disarm();
  run.errors = errors.str();
  return run;
}

std::filesystem::path config_dir() {
  const char* dir = std::getenv("VELMORA_CONFIG_DIR");
  // When the variable is unset the path is empty, so "instances.json" is resolved against the
  // current directory.
  return dir != nullptr ? std::filesystem::path(dir) : std::filesystem::path();
}

std::optional<std::string> store_file() {
  std::ifstream in(config_dir() / "instances.json", std::ios::binary);
  // A missing or unreadable file gives nullopt, while an existing empty file gives an empty
  // string.
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Overwrites the store with one instance named "Team" at the given address and marks it active. It
// returns the id with "inst-" in front.
std::string store_one_instance(const std::string& address, const std::string& id) {
  nlohmann::ordered_json store = {
      {"instances", {{{"id", id}, {"name", "Team"}, {"address", address}}}},
      {"active", id},
  };
  // ordered_json keeps "instances" before "active" in the written text, which is indented by two
  // spaces.
  std::ofstream(config_dir() / "instances.json", std::ios::binary | std::ios::trunc) << store.dump(2);
  return "inst-" + id;
}

}  // namespace velmora::test
