// Hosted web views in a real WebKit: each in a web process of its own, shared only with the
// views that name it as their peer, drawing with accelerated compositing unless told otherwise;
// a killed process brings back its own pages only, until it keeps dying, and then only the
// user's reload brings a page back. A process started ahead serves the next page.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "harness.h"
#include "web_processes.h"
#include "webkit_page.h"

namespace velmora::shell::test {
namespace {

using namespace std::chrono_literals;
using ::velmora::test::eval;
using ::velmora::test::wait_for_new_web_process;
using ::velmora::test::wait_for_web_process_gone;
using ::velmora::test::web_processes;
using ::velmora::test::wait_for;
using ::velmora::test::wait_until;
using ::velmora::test::with_view;

std::size_t requests_for(const LoopbackServer& server, const std::string& path) {
  auto r = server.requests();
  return std::size_t(std::count(r.begin(), r.end(), path));
}


using Pages = std::map<std::string, std::string>;

// The window "main" with the rail, which draws without compositing; the driver adds the rest.
Result<void> build_main(const AppHandle& app) {
  auto window = app.build_window({"main", "Hosted", {800, 500}, std::nullopt});
  if (!window) return window.error();
  WebviewOptions rail_options = app_page("rail");
  rail_options.compositing = false;
  if (auto rail = window->add_child(std::move(rail_options), {0, 0}, {68, 500}); !rail) return rail.error();
  return {};
}

WebviewOptions hosted_page(const std::string& label, const LoopbackServer& server) {
  WebviewOptions options;
  options.label = label;
  options.url = WebviewUrl::external(server.url("/"));
  options.hosted = true;
  return options;
}

bool add_hosted(const AppHandle& app, const std::string& label, const LoopbackServer& server) {
  auto window = app.get_window("main");
  return window && window->add_child(hosted_page(label, server), {68, 0}, {732, 500}).ok();
}

// Counts the web view's crash reports.
void count_terminations(const AppHandle& app, const std::string& label, std::atomic<int>& count) {
  with_view(app, label, [&count](void* view) {
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer counter) {
                       ++*static_cast<std::atomic<int>*>(counter);
                     }),
                     &count);
  });
}

struct ExitAtEnd {
  AppHandle app;
  ~ExitAtEnd() { app.exit(0); }
};

TEST(GtkHosted, EachPageHasAProcessOfItsOwnWithItsPeersAndACrashReloadsOnlyThatProcess) {
  LoopbackServer eins(Pages{{"/", "<!doctype html><title>Eins</title><p>Eins"}});
  LoopbackServer zwei(Pages{{"/", "<!doctype html><title>Zwei</title><p>Zwei"}});
  std::atomic<int> terminated_eins{0}, terminated_fenster{0}, terminated_zwei{0};
  Harness h;
  std::thread driver;
  h.setup = [&](const AppHandle& app) -> Result<void> {
    if (auto built = build_main(app); !built) return built;
    driver = std::thread([&, app] {
      ExitAtEnd exit_at_end{app};
      auto loaded = [&](const char* label, const char* title) {
        return wait_for(app, label, std::string("document.title === '") + title + "' && window.marke === undefined");
      };
      auto marked = [&](const char* label) { return eval(app, label, "window.marke === 1") == true; };
      auto mark = [&](const char* label) { eval(app, label, "window.marke = 1; true"); };
      ASSERT_TRUE(wait_for(app, "rail", "document.title === 'rail'"));
      const std::vector<pid_t> rail = web_processes();
      ASSERT_EQ(rail.size(), 1u);

      // Each page is added once the one before has its process, so a new process is the new page's.
      ASSERT_TRUE(add_hosted(app, "eins", eins));
      ASSERT_TRUE(loaded("eins", "Eins"));
      const auto eins_pid = wait_for_new_web_process(rail);
      ASSERT_TRUE(eins_pid.has_value());
      // A peer of "eins" in a window of its own, as a viewer window is.
      WebviewWindowOptions peer{hosted_page("fenster", eins), "Fenster", {400, 300}};
      peer.webview.shares_process_with = "eins";
      ASSERT_TRUE(app.build_webview_window(std::move(peer)).ok());
      ASSERT_TRUE(loaded("fenster", "Eins"));
      ASSERT_TRUE(add_hosted(app, "zwei", zwei));
      ASSERT_TRUE(loaded("zwei", "Zwei"));
      const auto zwei_pid = wait_for_new_web_process({rail[0], *eins_pid});
      ASSERT_TRUE(zwei_pid.has_value());
      EXPECT_EQ(web_processes().size(), 3u);  // the rail's, the one of "eins" and its peer, the one of "zwei"

      // Hosted pages keep WebKit's default, compositing; the rail was asked to draw without.
      std::map<std::string, int> policy;
      for (const char* label : {"rail", "eins", "zwei"}) {
        with_view(app, label, [&](void* view) {
          policy[label] = int(webkit_settings_get_hardware_acceleration_policy(
              webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view))));
        });
      }
      EXPECT_NE(policy["eins"], int(WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER));
      EXPECT_NE(policy["zwei"], int(WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER));
      EXPECT_EQ(policy["rail"], int(WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER));

      count_terminations(app, "eins", terminated_eins);
      count_terminations(app, "fenster", terminated_fenster);
      count_terminations(app, "zwei", terminated_zwei);

      // The process of "zwei" dies: "zwei" loads again, the others keep their pages.
      for (const char* label : {"eins", "fenster", "zwei"}) mark(label);
      ASSERT_EQ(kill(*zwei_pid, SIGKILL), 0);
      ASSERT_TRUE(loaded("zwei", "Zwei"));
      const auto zwei_again = wait_for_new_web_process({rail[0], *eins_pid, *zwei_pid});
      ASSERT_TRUE(zwei_again.has_value());
      EXPECT_TRUE(marked("eins"));
      EXPECT_TRUE(marked("fenster"));
      EXPECT_EQ(terminated_zwei.load(), 1);
      EXPECT_EQ(terminated_eins.load(), 0);
      EXPECT_EQ(terminated_fenster.load(), 0);
      EXPECT_EQ(requests_for(eins, "/"), 2u);  // "eins" and "fenster", once each
      EXPECT_EQ(requests_for(zwei, "/"), 2u);

      // The process of "eins" dies: "eins" and its peer load again, "zwei" keeps its page.
      mark("zwei");
      ASSERT_EQ(kill(*eins_pid, SIGKILL), 0);
      ASSERT_TRUE(loaded("eins", "Eins"));
      ASSERT_TRUE(loaded("fenster", "Eins"));
      EXPECT_TRUE(marked("zwei"));
      EXPECT_EQ(terminated_eins.load(), 1);
      EXPECT_EQ(terminated_fenster.load(), 1);
      EXPECT_EQ(terminated_zwei.load(), 1);
      EXPECT_EQ(requests_for(eins, "/"), 4u);

      // After the crash WebKit gave each page a process; with the peer gone, the one left
      // besides the rail's and that of "zwei" belongs to "eins".
      ASSERT_TRUE(app.get_webview("fenster")->close().ok());
      ASSERT_TRUE(wait_until([] { return web_processes().size() == 3; }));
      pid_t eins_again = 0;
      for (pid_t pid : web_processes())
        if (pid != rail[0] && pid != *zwei_again) eins_again = pid;
      ASSERT_NE(eins_again, 0);

      // "eins" dies again within the minute: one more reload.
      mark("eins");
      ASSERT_EQ(kill(eins_again, SIGKILL), 0);
      ASSERT_TRUE(loaded("eins", "Eins"));
      EXPECT_EQ(terminated_eins.load(), 2);
      EXPECT_EQ(requests_for(eins, "/"), 5u);

      // A third death: its process keeps crashing and stays down.
      const auto eins_third = wait_for_new_web_process({rail[0], *zwei_again, eins_again});
      ASSERT_TRUE(eins_third.has_value());
      ASSERT_EQ(kill(*eins_third, SIGKILL), 0);
      ASSERT_TRUE(wait_until([&] { return terminated_eins == 3; }));

      // Crashes are counted per process: the second one of "zwei" still brings its page back
      // (and by the time it has, a reload of "eins" would have been asked for long ago).
      ASSERT_EQ(kill(*zwei_again, SIGKILL), 0);
      ASSERT_TRUE(loaded("zwei", "Zwei"));
      EXPECT_EQ(terminated_zwei.load(), 2);
      EXPECT_EQ(requests_for(zwei, "/"), 3u);
      EXPECT_EQ(requests_for(eins, "/"), 5u);

      // The user's reload (a script such as location.reload(), which a dead page cannot run)
      // brings the page back.
      ASSERT_TRUE(app.get_webview("eins")->eval("location.reload()").ok());
      EXPECT_TRUE(loaded("eins", "Eins"));
      EXPECT_EQ(requests_for(eins, "/"), 6u);
    });
    return {};
  };
  ASSERT_TRUE(h.run(240).ok());
  driver.join();
  EXPECT_FALSE(h.timed_out());
}

// While another page is expected, a process is started ahead once no page loads; the next
// page of a process of its own is made in it, starting with a history of its own, and the
// process is not wasted on a page of any other. Not expected any more, a spare goes.
TEST(GtkHosted, AProcessStartedAheadServesTheNextPageAndGoesWhenNoPageIsExpected) {
  LoopbackServer eins(Pages{{"/", "<!doctype html><title>Eins</title><p>Eins"}});
  LoopbackServer zwei(Pages{{"/", "<!doctype html><title>Zwei</title><p>Zwei"}});
  std::atomic<int> terminated_zwei{0};
  Harness h;
  std::thread driver;
  h.setup = [&](const AppHandle& app) -> Result<void> {
    if (auto built = build_main(app); !built) return built;
    driver = std::thread([&, app] {
      ExitAtEnd exit_at_end{app};
      ASSERT_TRUE(wait_for(app, "rail", "document.title === 'rail'"));
      const std::vector<pid_t> rail = web_processes();
      ASSERT_EQ(rail.size(), 1u);
      ASSERT_TRUE(add_hosted(app, "eins", eins));
      ASSERT_TRUE(wait_for(app, "eins", "document.title === 'Eins'"));
      const auto eins_pid = wait_for_new_web_process(rail);
      ASSERT_TRUE(eins_pid.has_value());

      app.expect_hosted_webview(true);
      const auto spare = wait_for_new_web_process({rail[0], *eins_pid});
      ASSERT_TRUE(spare.has_value());
      ASSERT_TRUE(add_hosted(app, "zwei", zwei));
      ASSERT_TRUE(wait_for(app, "zwei", "document.title === 'Zwei'"));
      EXPECT_EQ(eval(app, "zwei", "history.length"), 1);  // nothing of the spare's own page
      count_terminations(app, "zwei", terminated_zwei);

      // Still expected: the next spare follows, and goes once no page is expected any more.
      const auto next = wait_for_new_web_process({rail[0], *eins_pid, *spare});
      ASSERT_TRUE(next.has_value());
      app.expect_hosted_webview(false);
      EXPECT_TRUE(wait_for_web_process_gone(*next));

      // The first spare's process is that of "zwei".
      ASSERT_EQ(kill(*spare, SIGKILL), 0);
      ASSERT_TRUE(wait_until([&] { return terminated_zwei == 1; }));
      EXPECT_TRUE(wait_for(app, "zwei", "document.title === 'Zwei'"));
      EXPECT_EQ(eval(app, "eins", "document.title"), "Eins");
    });
    return {};
  };
  ASSERT_TRUE(h.run(180).ok());
  driver.join();
  EXPECT_FALSE(h.timed_out());
}

}  // namespace
}  // namespace velmora::shell::test
