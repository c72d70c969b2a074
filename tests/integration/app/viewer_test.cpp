// What a viewer page's own window requests do in the real application: they go to the default
// browser (a recording script here), and the viewer stays as it is.

#include <gtest/gtest.h>

#include <fstream>

#include "app_runner.h"
#include "frame/viewer.h"
#include "loopback_server.h"
#include "recording_browser.h"

namespace velmora::test {
namespace {

TEST(AppViewer, WindowRequestsOfAViewerPageGoToTheDefaultBrowser) {
  LoopbackServer server({
      {"/viewer.html", R"HTML(<!doctype html><title>viewer</title>
        <style>body { margin: 0 } a, button { position: fixed; top: 0; height: 400px; width: 400px; }
               a { left: 0 } button { left: 400px }</style>
        <a href="https://other.example/seite" target="_blank">away</a>
        <button onclick="window.open('/same.html')">same site</button>)HTML"},
      {"/same.html", "<!doctype html><title>same</title>"},
  });
  RecordingBrowser browser;
  ManualClock clock;

  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(app.run_on_main_thread([app, url = server.url("/viewer.html")] { frame::open_viewer(app, url); }).ok());
    ASSERT_TRUE(wait_for(app, "viewer-0", "document.title === 'viewer' && document.readyState === 'complete'"));
    // Without a window manager the newest window lies on top at the screen's corner: real
    // clicks (user gestures) on the link and on the button.
    run_command("xdotool mousemove 200 200 click 1");
    ASSERT_TRUE(browser.wait_for(1));
    clock.advance(frame::PAGE_ACTION_INTERVAL);  // the page's next turn
    run_command("xdotool mousemove 600 200 click 1");
    ASSERT_TRUE(browser.wait_for(2));
    EXPECT_EQ(browser.uris(), (std::vector<std::string>{"https://other.example/seite", server.url("/same.html")}));
    EXPECT_EQ(eval(app, "viewer-0", "location.pathname"), "/viewer.html");
    EXPECT_FALSE(app.get_window("viewer-1").has_value());
  }, std::chrono::seconds(150), clock.clock());
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  for (const auto& request : server.requests()) EXPECT_NE(request, "/same.html");
}

}  // namespace
}  // namespace velmora::test
