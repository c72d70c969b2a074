// Hosted web views in a real WebKit: they share one web process, draw with accelerated
// compositing unless told otherwise, and come back after that process is killed, until it
// keeps dying; then only the user's reload brings a page back.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "harness.h"
#include "webkit_page.h"

namespace velmora::shell::test {
namespace {

using namespace std::chrono_literals;
using ::velmora::test::eval;
using ::velmora::test::wait_for;
using ::velmora::test::wait_until;
using ::velmora::test::with_view;

struct WebProcess {
  pid_t pid = 0;
  unsigned long long started = 0;  // clock ticks after boot
};

// The web processes that this test process has started, oldest first.
std::vector<WebProcess> web_processes() {
  std::vector<WebProcess> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::string text;
    try {
      std::ifstream in(entry.path() / "stat");
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
      continue;  // the process ended while its file was read
    }
    auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (text.substr(open + 1, close - open - 1).rfind("WebKitWebProc", 0) != 0) continue;
    std::istringstream rest(text.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    // Fields 4 (parent) and 22 (start time) of proc(5), counted from field 3 here.
    if (fields.size() < 20 || std::atol(fields[1].c_str()) != getpid() || fields[0] == "Z") continue;
    found.push_back({pid_t(std::atol(name.c_str())), std::strtoull(fields[19].c_str(), nullptr, 10)});
  }
  std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.started < b.started; });
  return found;
}

std::size_t requests_for(const LoopbackServer& server, const std::string& path) {
  auto r = server.requests();
  return std::size_t(std::count(r.begin(), r.end(), path));
}

TEST(GtkHosted, PagesShareOneProcessAndReloadAfterCrashesUntilItKeepsCrashing) {
  using Pages = std::map<std::string, std::string>;
  LoopbackServer eins(Pages{{"/", "<!doctype html><title>Eins</title><p>Eins"}});
  LoopbackServer zwei(Pages{{"/", "<!doctype html><title>Zwei</title><p>Zwei"}});
  std::atomic<int> terminated_eins{0}, terminated_zwei{0};
  Harness h;
  std::thread driver;
  h.setup = [&](const AppHandle& app) -> Result<void> {
    auto window = app.build_window({"main", "Hosted", {800, 500}, std::nullopt});
    if (!window) return window.error();
    WebviewOptions rail_options = app_page("rail");
    rail_options.compositing = false;
    if (auto rail = window->add_child(std::move(rail_options), {0, 0}, {68, 500}); !rail) return rail.error();
    // Both in one turn, the second related to the first before either has loaded: where
    // settings changed after construction made both loads fail.
    for (auto [label, server] : {std::pair{"eins", &eins}, std::pair{"zwei", &zwei}}) {
      WebviewOptions options;
      options.label = label;
      options.url = WebviewUrl::external(server->url("/"));
      options.hosted = true;
      if (auto child = window->add_child(std::move(options), {68, 0}, {732, 500}); !child) return child.error();
    }
    driver = std::thread([&, app] {
      struct Exit {
        AppHandle app;
        ~Exit() { app.exit(0); }
      } exit_at_end{app};
      auto loaded = [&](const char* label, const char* title) {
        return wait_for(app, label, std::string("document.title === '") + title + "' && window.marke === undefined",
                        20s);
      };
      ASSERT_TRUE(loaded("eins", "Eins"));
      ASSERT_TRUE(loaded("zwei", "Zwei"));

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
      // One process for the rail, one shared by both hosted pages.
      ASSERT_EQ(web_processes().size(), 2u);

      for (auto [label, counter] : {std::pair{"eins", &terminated_eins}, std::pair{"zwei", &terminated_zwei}}) {
        with_view(app, label, [counter](void* view) {
          g_signal_connect(view, "web-process-terminated",
                           G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer count) {
                             ++*static_cast<std::atomic<int>*>(count);
                           }),
                           counter);
        });
      }
      auto mark = [&](const char* label) { eval(app, label, "window.marke = 1; true"); };

      // The shared process dies: both pages load again, once each.
      mark("eins");
      mark("zwei");
      ASSERT_EQ(kill(web_processes().back().pid, SIGKILL), 0);
      ASSERT_TRUE(loaded("eins", "Eins"));
      ASSERT_TRUE(loaded("zwei", "Zwei"));
      EXPECT_EQ(terminated_eins.load(), 1);
      EXPECT_EQ(terminated_zwei.load(), 1);
      EXPECT_EQ(requests_for(eins, "/"), 2u);
      EXPECT_EQ(requests_for(zwei, "/"), 2u);

      // With one hosted page left, its process dies again within the minute: one more reload.
      ASSERT_TRUE(app.get_webview("zwei")->close().ok());
      ASSERT_TRUE(wait_until([] { return web_processes().size() == 2; }, 20s));
      mark("eins");
      ASSERT_EQ(kill(web_processes().back().pid, SIGKILL), 0);
      ASSERT_TRUE(loaded("eins", "Eins"));
      EXPECT_EQ(terminated_eins.load(), 2);
      EXPECT_EQ(requests_for(eins, "/"), 3u);

      // A third death: the process keeps crashing and stays down.
      ASSERT_EQ(kill(web_processes().back().pid, SIGKILL), 0);
      ASSERT_TRUE(wait_until([&] { return terminated_eins == 3; }, 20s));
      // A reload would have been asked for already; give its request time to arrive.
      EXPECT_FALSE(wait_until([&] { return requests_for(eins, "/") > 3; }, 2s));
      EXPECT_EQ(web_processes().size(), 1u);  // the rail's
      ASSERT_TRUE(wait_for(app, "rail", "document.title === 'rail'"));

      // The user's reload (a script such as location.reload(), which a dead page cannot run)
      // brings the page back.
      ASSERT_TRUE(app.get_webview("eins")->eval("location.reload()").ok());
      EXPECT_TRUE(loaded("eins", "Eins"));
      EXPECT_EQ(requests_for(eins, "/"), 4u);
    });
    return {};
  };
  ASSERT_TRUE(h.run(120).ok());
  driver.join();
  EXPECT_FALSE(h.timed_out());
}

}  // namespace
}  // namespace velmora::shell::test
