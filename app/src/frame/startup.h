#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "frame/page_limits.h"
#include "shell/shell.h"

namespace velmora::frame {

inline constexpr shell::LogicalSize MAIN_MIN_SIZE{900, 600};
inline constexpr std::size_t CONFIG_THREAD_STACK = 8 * 1024 * 1024;
inline constexpr int STARTUP_FAILURE_STATUS = 101;

// Runs a job on a new thread with the given stack size and waits for it. An error text when
// the thread cannot be created.
using ThreadRunner = std::function<std::optional<std::string>(std::function<void()> job, std::size_t stack_size)>;
std::optional<std::string> run_on_thread_with_stack(std::function<void()> job, std::size_t stack_size);

// Starts the background update thread (detached, never joined) with its own copy of the handle.
// An error text when the thread cannot be created.
using UpdateThreadStarter = std::function<std::optional<std::string>(const shell::AppHandle& app)>;
std::optional<std::string> spawn_update_thread(const shell::AppHandle& app);

struct StartupDeps {
  shell::BackendFactory backend;
  // Produces the built-in configuration; runs on the start-up thread. May throw.
  std::function<shell::FrameContext()> make_context;
  ThreadRunner run_thread = run_on_thread_with_stack;
  UpdateThreadStarter start_update_thread = spawn_update_thread;
  // Runs once the loop has ended normally (a restart is carried out here); gives the status.
  std::function<int(const shell::AppHandle&)> after_loop;
  // The clock of the per-page limits on windows and browser launches.
  PageClock page_clock = steady_now;
};

// The frame's entry: assembles the shell, produces the configuration on its own thread, builds
// the shell and runs its loop. Returns the process's exit status; start-up failures print
// their message to `err` and give 101.
int run(StartupDeps deps, std::ostream& err);

// The setup hook. Its last step starts the background update thread; when that thread cannot
// be created, setup fails with "failed to spawn thread: " and the system's error.
shell::Result<void> setup_app(const shell::AppHandle& app, const UpdateThreadStarter& start_updates = spawn_update_thread);

}  // namespace velmora::frame
