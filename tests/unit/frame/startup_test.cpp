/*
 * Exercises run(), the startup entry point, against a ShellDouble that records each shell call as
 * a log line and can be told to fail a chosen call. The start helper swaps in a backend that
 * builds the double through its factory and then hands it to an optional prepare step. It also
 * supplies a default FrameContext when a test gives none, runs startup and captures the exit
 * status and the error stream. The tests check the order of shell calls, exit status 0 or 101, the
 * exact error messages, and which steps ran before a failure stopped startup.
 */
#include <sstream>

#include "fixture.h"
#include "frame/startup.h"
#include "frame/view.h"

namespace velmora::frame {
namespace {

using testing::ShellDouble;
using testing::TempConfigDir;

// status starts at -1, which no case expects, so a run that never stored a status would fail every
// check; shell stays null when the backend was never called.
struct Started {
  int status = -1;
  std::string err;
  std::shared_ptr<ShellDouble> shell;
};

// prepare runs right after the factory has built the double and before run uses it, so failures
// set with fail() hit the setup calls that follow. The backend is always replaced; run_thread and
// make_context come from the caller.
Started start(std::function<void(ShellDouble&)> prepare = {}, StartupDeps deps = {}) {
  Started s;
  auto factory = ShellDouble::factory(&s.shell);
  deps.backend = [&](shell::AppSettings settings, shell::FrameContext context) {
    auto rt = factory(std::move(settings), std::move(context));
    if (prepare) prepare(*s.shell);
    return rt;
  };
  // Only filled when the test left it empty, so a make_context that throws (the "config" case) is
  // kept.
  if (!deps.make_context) deps.make_context = [] { return shell::FrameContext{}; };
  std::ostringstream err;
  s.status = run(std::move(deps), err);
  s.err = err.str();
  return s;
}

TEST(Startup, BuildsMainAndRailThenRefreshes) {
  TempConfigDir dir;
  dir.write("instances.json", R"({"instances": [["i00000001", "A", "https://a.example/"], ["i00000002", "B", "https://b.example/"]], "active": "i00000002"})");
  std::size_t stack_seen = 0;
  StartupDeps deps;
  // Wraps the real thread runner only to record the stack size that run asks for.
  deps.run_thread = [&](std::function<void()> job, std::size_t stack) -> std::optional<std::string> {
    stack_seen = stack;
    return run_on_thread_with_stack(std::move(job), stack);
  };
  Started s = start({}, std::move(deps));
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.err, "");
  // 8 MiB, the size named in the thread failure message below.
  EXPECT_EQ(stack_seen, 8u * 1024 * 1024);
  const auto log = s.shell->log();
  const std::vector<std::string> expected = {
      "run_loop",
      "set_menu 4 submenus",
      "build_window main Velmora 1280x840 min 900x600",
      "add_child main rail index.html at 0,0 1280x840",
      "on_window_event main",
      "add_child main inst-i00000002 https://b.example/ at 68,0 800x600",
  };
  // Checked first so that begin() + expected.size() below stays inside the log.
  ASSERT_GE(log.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + std::ptrdiff_t(expected.size())), expected);
  // The first refresh laid the window out: the narrow rail beside the active instance.
  EXPECT_NE(std::find(log.begin(), log.end(), "set_size rail 68x840"), log.end());
  // 1212 is the window width 1280 minus the 68 wide rail; both views take the full height of 840.
  // The earlier add_child sizes come from before this layout.
  EXPECT_NE(std::find(log.begin(), log.end(), "set_size inst-i00000002 1212x840"), log.end());
  // Counts every web view added to main whose label starts with "inst-"; one instance in the store
  // has none.
  int instance_views = 0;
  for (const auto& line : log) instance_views += line.starts_with("add_child main inst-");
  EXPECT_EQ(instance_views, 1);  // only the active instance gets its web view
  // One emitted event, matching the one refresh after setup.
  EXPECT_EQ(s.shell->emitted().size(), 1u);
}

TEST(Startup, FailuresPrintTheirMessageAndGive101) {
  TempConfigDir dir;
  struct Case {
    const char* name;
    std::function<void(ShellDouble&)> prepare;
    StartupDeps deps;
    const char* message;
    bool loop_ran;
  } cases[] = {
      {"thread", {},
       {.run_thread = [](auto, auto) -> std::optional<std::string> {
          // The runner reports failure by returning a message instead of running the job.
          return std::string("Resource temporarily unavailable (os error 11)");
        }},
       "unable to create thread with 8MiB stack: Resource temporarily unavailable (os error 11)\n", false},
      {"config", {},
       {.make_context = []() -> shell::FrameContext { throw std::runtime_error("version does not parse"); }},
       "creating the built-in configuration failed: version does not parse\n", false},
      {"menu", [](ShellDouble& d) { d.fail("set_menu"); }, {},
       "Failed to setup app: error encountered during setup hook: set_menu failed\n", true},
      {"window", [](ShellDouble& d) { d.fail("build_window"); }, {},
       "Failed to setup app: error encountered during setup hook: build_window failed\n", true},
      {"rail", [](ShellDouble& d) { d.fail("add_child", "main"); }, {},
       "Failed to setup app: error encountered during setup hook: add_child failed\n", true},
  };
  // Each case carries its own expected message and whether the shell loop started. The thread and
  // config cases fail before any backend exists, so their shell pointer stays null.
  for (auto& c : cases) {
    Started s = start(c.prepare, c.deps);
    EXPECT_EQ(s.status, 101) << c.name;
    EXPECT_EQ(s.err, c.message) << c.name;
    // The null check keeps the thread and config cases, which never built a shell, from being
    // dereferenced.
    EXPECT_EQ(s.shell != nullptr && s.shell->loop_ran(), c.loop_ran) << c.name;
    if (s.shell) {
      EXPECT_TRUE(s.shell->emitted().empty()) << c.name;  // no refresh ran
    }
  }
  // The directory is empty at the start, so this shows that none of the failing starts saved a
  // store.
  EXPECT_FALSE(std::filesystem::exists(dir.file("instances.json")));  // no start wrote the store
}

// A legacy address.txt would make loading write instances.json, so its absence shows that the load
// never began.
TEST(Startup, AMenuThatCannotBeSetStopsBeforeTheStoreIsLoaded) {
  TempConfigDir dir;
  // Loading would migrate the legacy address into a new store file.
  dir.write("address.txt", "https://legacy.example/");
  Started s = start([](ShellDouble& d) { d.fail("set_menu"); });
  EXPECT_EQ(s.status, 101);
  // The log stops at the failed menu call: no window, rail or store load follows it.
  EXPECT_EQ(s.shell->log(), (std::vector<std::string>{"run_loop", "set_menu 4 submenus"}));
  EXPECT_FALSE(std::filesystem::exists(dir.file("instances.json")));
}

// Uses run directly, because start always replaces the backend.
TEST(Startup, ShellThatCannotBeBuilt) {
  TempConfigDir dir;
  StartupDeps deps;
  // The backend fails before any shell exists, which gives a message of its own, different from
  // the setup hook failures.
  deps.backend = [](shell::AppSettings, shell::FrameContext) -> shell::Result<std::shared_ptr<shell::Runtime>> {
    return shell::Error{"no display"};
  };
  deps.make_context = [] { return shell::FrameContext{}; };
  std::ostringstream err;
  EXPECT_EQ(run(std::move(deps), err), 101);
  EXPECT_EQ(err.str(), "Velmora konnte nicht gestartet werden: no display\n");
}

TEST(Startup, RegistersServicesAndStateBeforeTheShellIsBuilt) {
  TempConfigDir dir;
  Started s = start([](ShellDouble& d) {
    // These checks run inside prepare, so they see the settings exactly as run handed them to the
    // backend, before the shell is used.
    EXPECT_EQ(d.settings().services, (std::vector<shell::ServiceKind>{
                                         shell::ServiceKind::Opener, shell::ServiceKind::Dialog,
                                         shell::ServiceKind::Updater}));
    EXPECT_EQ(d.settings().states.size(), 1u);
    EXPECT_TRUE(d.settings().command_handler);
    EXPECT_TRUE(d.settings().setup);
    EXPECT_TRUE(d.settings().menu_handler);
  });
  EXPECT_EQ(s.status, 0);
}

}  // namespace
}  // namespace velmora::frame
