/*
 * Starts the program. run sets up the shell builder with its services, shared AppState, the
 * command and menu handlers and a setup hook. It then makes the built-in configuration on a
 * separate thread with a large stack and waits for it, builds the shell from that configuration
 * and runs its loop. setup_app is the setup hook: it installs the menu, loads the store into
 * shared state, builds the main window with its rail web view and, last, starts the detached
 * update thread. If that thread cannot start, the error is kept in a shared slot so that run can
 * report it after the loop.
 */
#include "frame/startup.h"

#include <pthread.h>
#include <signal.h>

#include <cstring>
#include <exception>
#include <memory>

#include "frame/app_state.h"
#include "frame/commands.h"
#include "frame/menu.h"
#include "frame/store.h"
#include "frame/view.h"
#include "updates/check.h"

namespace velmora::frame {

namespace {
constexpr std::string_view SPAWN_FAILURE = "failed to spawn thread: ";

// Gives the system's message for a pthread return code, followed by " (os error N)".
std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }
}  // namespace

std::optional<std::string> run_on_thread_with_stack(std::function<void()> job, std::size_t stack_size) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // If the stack size is refused, no thread is created and that error code is reported.
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread;
  // The job goes on the heap because the thread entry takes only a void pointer. The thread's
  // unique_ptr frees it after the job runs. If creation fails, it is deleted below instead, so it
  // is freed exactly once.
  auto* heap_job = new std::function<void()>(std::move(job));
  if (rc == 0) {
    rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
          std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
          (*f)();
          return nullptr;
        },
        heap_job);
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete heap_job;
    return os_error(rc);
  }
  // Joining makes the call synchronous, so references captured by the job stay valid until the job
  // has finished.
  pthread_join(thread, nullptr);
  return std::nullopt;
}

std::optional<std::string> spawn_update_thread(const shell::AppHandle& app) {
  // The thread owns this copy of the handle and deletes it when the update loop returns. The
  // thread is detached and never joined.
  auto* job = new shell::AppHandle(app);
  pthread_t thread;
  int rc = pthread_create(
      &thread, nullptr,
      [](void* p) -> void* {
        std::unique_ptr<shell::AppHandle> handle(static_cast<shell::AppHandle*>(p));
        updates::background_update_loop(*handle);
        return nullptr;
      },
      job);
  if (rc != 0) {
    delete job;
    return os_error(rc);
  }
  pthread_detach(thread);
  return std::nullopt;
}

shell::Result<void> setup_app(const shell::AppHandle& app, const UpdateThreadStarter& start_updates) {
  // The menu comes first: without it the program has no Quit and no shortcuts, so a failure
  // here stops start-up before the store is touched.
  if (auto menu = app.set_menu(build_menu()); !menu) return menu.error();

  // The store is in shared state before the window is built and the view is refreshed below.
  Store loaded = load_store(app);
  *app.state<AppState>().store.lock() = std::move(loaded);

  shell::WindowOptions main;
  main.label = MAIN_WINDOW;
  main.title = "Velmora";
  main.inner_size = DEFAULT_WINDOW_SIZE;
  main.min_inner_size = MAIN_MIN_SIZE;
  auto window = app.build_window(main);
  if (!window) return window.error();

  shell::WebviewOptions rail;
  rail.label = RAIL_WEBVIEW;
  rail.url = shell::WebviewUrl::app("index.html");
  rail.compositing = false;  // a column of buttons: its web process is spared the compositing memory
  if (auto added = window->add_child(std::move(rail), {0, 0}, DEFAULT_WINDOW_SIZE); !added) return added.error();

  // Without the hook the window still works, only without re-layout on resize.
  (void)window->on_window_event([app](const shell::WindowEvent& e) { on_main_window_event(app, e); });

  (void)refresh_view(app);
  focus_shown(app);

  // The update thread starts only after the window and view exist. If it cannot be created, setup
  // fails with the spawn message.
  if (auto failed = start_updates(app)) return shell::make_error(std::string(SPAWN_FAILURE) + *failed);
  return {};
}

int run(StartupDeps deps, std::ostream& err) {
  // A write to a socket whose peer has gone must fail with an error, not end the process.
  ::signal(SIGPIPE, SIG_IGN);

  // Set by the setup hook when the background update thread could not be created.
  auto spawn_failure = std::make_shared<std::optional<std::string>>();
  shell::Builder builder(std::move(deps.backend));
  builder.service(shell::ServiceKind::Opener)
      .service(shell::ServiceKind::Dialog)
      .service(shell::ServiceKind::Updater)
      .manage(std::make_shared<AppState>(deps.page_clock))
      .invoke_handler(dispatch_command)
      .setup([spawn_failure, start = deps.start_update_thread](const shell::AppHandle& app) {
        // The wrapper also records the failure in spawn_failure, which run checks once the loop
        // has ended.
        return setup_app(app, [&](const shell::AppHandle& a) {
          auto failed = start(a);
          if (failed) *spawn_failure = *failed;
          return failed;
        });
      })
      .on_menu_event(on_menu_event);

  std::optional<shell::FrameContext> context;
  std::string failure;
  auto spawned = deps.run_thread(
      [&] {
        try {
          // An exception is caught inside the thread, since one escaping the thread's entry would
          // end the process. The references to context and failure are valid because the runner
          // joins.
          context = deps.make_context();
        } catch (const std::exception& e) {
          failure = e.what();
        }
      },
      CONFIG_THREAD_STACK);
  if (spawned) {
    err << "unable to create thread with 8MiB stack: " << *spawned << "\n";
    return STARTUP_FAILURE_STATUS;
  }
  // An unset context means make_context threw. failure holds its message.
  if (!context) {
    err << "creating the built-in configuration failed: " << failure << "\n";
    return STARTUP_FAILURE_STATUS;
  }

  auto app = builder.build(std::move(*context));
  if (!app) {
    err << "Velmora konnte nicht gestartet werden: " << app.error().message << "\n";
    return STARTUP_FAILURE_STATUS;
  }
  auto ran = app->run();
  // This is checked before the loop's result, so a failed update thread is reported with its own
  // text.
  if (*spawn_failure) {
    err << SPAWN_FAILURE << **spawn_failure << "\n";
    return STARTUP_FAILURE_STATUS;
  }
  if (!ran) {
    err << "Failed to setup app: " << ran.error().message << "\n";
    return STARTUP_FAILURE_STATUS;
  }
  // Without an after_loop hook, a normal end gives status 0.
  return deps.after_loop ? deps.after_loop(app->handle()) : 0;
}

}  // namespace velmora::frame
