// The navigation and new-window hooks through a real WebKit: what reaches them, and that their
// answers hold (a cancelled navigation does not happen, a denied window is not opened).

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "harness.h"
#include "webkit_page.h"

namespace velmora::shell::test {
namespace {

using ::velmora::test::wait_until;
using namespace std::chrono_literals;

bool has(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

TEST(GtkHooks, NavigationHookDecidesForPageAndFramesAndNewWindowsAreDenied) {
  LoopbackServer server({
      {"/start.html", R"HTML(<!doctype html><title>start</title>
        <style>body { margin: 0 } a, button { position: fixed; top: 0; height: 200px; width: 300px; }
               a { left: 0 } button { left: 300px }</style>
        <a id="blank" href="/tab.html" target="_blank">tab</a>
        <button onclick="popup()">popup</button>
        <iframe src="/frame.html" style="position: fixed; top: 250px"></iframe>
        <script>
          // Without a user gesture WebKit blocks the window before any hook hears of it.
          window.open('/silent.html');
          var leaving = false;
          function popup() {
            window.open('/popup.html');
            if (leaving) return;
            leaving = true;
            setTimeout(function () { location.href = '/blocked.html'; }, 300);
            setTimeout(function () { location.href = '/next.html'; }, 600);
          }
        </script>)HTML"},
      {"/frame.html", "<!doctype html><p>frame</p>"},
      {"/blocked.html", "<!doctype html><title>blocked</title>"},
      {"/next.html", "<!doctype html><title>next</title>"},
      {"/popup.html", "<!doctype html><title>popup</title>"},
      {"/tab.html", "<!doctype html><title>tab</title>"},
  });
  std::mutex mutex;
  // These lists are written by the hooks and read by the stopper thread, so every access holds
  // mutex.
  std::vector<std::string> navigations, new_windows, started_by_user;
  Harness h;
  std::thread stopper;
  h.setup = [&](const AppHandle& app) -> Result<void> {
    auto window = app.build_window({"main", "Hooks", {600, 400}, std::nullopt});
    if (!window) return window.error();
    WebviewOptions options;
    options.label = "inst-1";
    options.url = WebviewUrl::external(server.url("/start.html"));
    options.on_navigation = [&](const Navigation& navigation) {
      std::lock_guard lock(mutex);
      navigations.push_back(navigation.url);
      if (navigation.user_gesture) started_by_user.push_back(navigation.url);
      // Every URL except /blocked.html is allowed, so the page's 300 ms redirect is cancelled and
      // the one at 600 ms to /next.html goes through.
      return navigation.url.find("blocked") == std::string::npos;
    };
    options.on_new_window = [&](const std::string& url, const WindowFeatures&) {
      std::lock_guard lock(mutex);
      new_windows.push_back(url);
      // Every window request is refused, so neither /tab.html nor /popup.html is ever loaded.
      return NewWindowResponse::Deny;
    };
    auto child = window->add_child(std::move(options), {0, 0}, {600, 400});
    if (!child) return child.error();
    // The thread outlives setup and captures locals by reference; they are declared before h, and
    // the thread is joined right after run() returns, before any of them are destroyed.
    stopper = std::thread([app, &server, &mutex, &new_windows, &navigations] {
      // Real clicks (user gestures) on the link, then on the button, each repeated until its
      // window request has been heard: on a busy machine the page may not take the first one.
      // Both requests are denied, so a repeated click changes nothing else.
      auto click_until_heard = [&](const char* x, const std::string& url) {
        for (int attempt = 0; attempt < 10; ++attempt) {
          // The link covers x 0 to 300 and the button x 300 to 600, both over y 0 to 200. So x=150
          // and x=450 at y=100 hit the middle of each in the 600-wide child.
          run_command(std::string("xdotool search --name '^Hooks$' mousemove --window %1 ") + x +
                      " 100 click 1");
          // Up to 10 clicks, each followed by a wait of at most one second for the hook to record
          // the URL.
          if (wait_until([&] { std::lock_guard lock(mutex); return has(new_windows, url); }, 1s)) return;
        }
      };
      // Once the frame has been requested, the page has been parsed, so the link and the button
      // exist before the first click.
      wait_until([&] { return has(server.requests(), "/frame.html"); });
      click_until_heard("150", server.url("/tab.html"));
      click_until_heard("450", server.url("/popup.html"));
      // The loop waits both for the web view to report /next.html and for the hook to have seen
      // it, so the checks below do not race the last navigation.
      wait_until([&] {
        auto url = app.get_webview("inst-1")->url();
        return url && url->ends_with("/next.html");
      });
      wait_until([&] { std::lock_guard lock(mutex); return has(navigations, server.url("/next.html")); });
      app.exit(0);
    });
    return {};
  };
  ASSERT_TRUE(h.run().ok());
  // A joinable std::thread ends the program when it is destroyed, so it is joined even though
  // run() has already returned.
  stopper.join();
  ASSERT_FALSE(h.timed_out());

  EXPECT_TRUE(has(navigations, server.url("/start.html"))) << ::testing::PrintToString(navigations);
  EXPECT_TRUE(has(navigations, server.url("/frame.html"))) << ::testing::PrintToString(navigations);
  EXPECT_TRUE(has(navigations, server.url("/blocked.html"))) << ::testing::PrintToString(navigations);
  EXPECT_TRUE(has(navigations, server.url("/next.html"))) << ::testing::PrintToString(navigations);
  // The page and its frame load by themselves; nobody clicked for them.
  EXPECT_FALSE(has(started_by_user, server.url("/start.html"))) << ::testing::PrintToString(started_by_user);
  EXPECT_FALSE(has(started_by_user, server.url("/frame.html"))) << ::testing::PrintToString(started_by_user);
  EXPECT_TRUE(has(new_windows, server.url("/popup.html"))) << ::testing::PrintToString(new_windows);
  EXPECT_TRUE(has(new_windows, server.url("/tab.html"))) << ::testing::PrintToString(new_windows);

  const auto requests = server.requests();
  // The veto comes before WebKit sends the request, so the server never sees this path.
  EXPECT_FALSE(has(requests, "/blocked.html"));  // cancelled before any request
  EXPECT_FALSE(has(requests, "/popup.html"));     // denied: no window, no load
  EXPECT_FALSE(has(requests, "/tab.html"));
  // Opened without a gesture while the page loads, silent.html never reaches the new-window hook.
  EXPECT_FALSE(has(new_windows, server.url("/silent.html")));
  // The later redirect still loads, so the veto affected only the one URL.
  EXPECT_TRUE(has(requests, "/next.html"));
}

}  // namespace
}  // namespace velmora::shell::test
