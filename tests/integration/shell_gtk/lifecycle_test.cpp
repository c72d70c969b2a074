// The loop and the things built on it: work from other threads, web-view windows and their
// labels, closing, downloads, and a failing setup.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "harness.h"

namespace velmora::shell::test {
namespace {

TEST(GtkLoop, OtherThreadsReachTheMainThreadUntilTheLoopEnds) {
  Harness h;
  const auto main_id = std::this_thread::get_id();
  std::thread worker;
  // Set on the main thread while the worker is still running.
  std::atomic<bool> ran_on_main{false};
  bool built_from_worker = false;
  // Starts true, so the later EXPECT_FALSE proves that the lookup ran and found no window.
  bool lookup_from_worker = true;
  h.setup = [&](const AppHandle& app) -> Result<void> {
    worker = std::thread([&, app] {
      // Queued work, then calls that wait for their answer on the main thread.
      (void)app.run_on_main_thread([&] { ran_on_main = std::this_thread::get_id() == main_id; });
      lookup_from_worker = app.get_window("absent").has_value();
      // The lookup right after the build already finds "late", because the build waited for the
      // main thread to finish it.
      built_from_worker = app.build_window({"late", "Late", {300, 200}, std::nullopt}).ok() &&
                          app.get_window("late").has_value();
      (void)app.run_on_main_thread([app] { app.exit(0); });
    });
    return {};
  };
  ASSERT_TRUE(h.run().ok());
  worker.join();
  ASSERT_FALSE(h.timed_out());
  EXPECT_TRUE(ran_on_main);
  EXPECT_FALSE(lookup_from_worker);
  EXPECT_TRUE(built_from_worker);

  AppHandle app = h.handle();
  // run() has returned, so the loop takes no more work and the call reports a failure.
  EXPECT_FALSE(app.run_on_main_thread([] {}).ok());
  // Calls from another thread after the end answer at once instead of waiting forever.
  std::thread late([&] {
    EXPECT_FALSE(app.build_window({"after", "After", {300, 200}, std::nullopt}).ok());
    EXPECT_FALSE(app.get_window("late").has_value());
  });
  late.join();
}

TEST(GtkLoop, FailingSetupEndsTheLoopWithItsError) {
  Harness h;
  h.setup = [](const AppHandle& app) -> Result<void> {
    (void)app.build_window({"main", "Doomed", {300, 200}, std::nullopt});
    // run() returns this error with the prefix checked below and ends without the watchdog, even
    // though a window was already built.
    return make_error("boom");
  };
  auto result = h.run(20);
  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(h.timed_out());
  EXPECT_EQ(result.error().message, "error encountered during setup hook: boom");
}

TEST(GtkWebviewWindow, IsBuiltOnceUnderItsLabelAndClosesWithEvents) {
  Harness h;
  std::vector<std::string> refusals;
  std::vector<WindowEvent::Kind> events;
  h.setup = [&](const AppHandle& app) -> Result<void> {
    auto main = app.build_window({"main", "Main", {600, 400}, std::nullopt});
    if (!main) return main.error();
    if (auto rail = main->add_child(app_page("rail"), {0, 0}, {100, 400}); !rail) return rail.error();
    // The viewer page reports its href once loaded; on_report below then makes the checks and
    // exits.
    WebviewWindowOptions viewer{app_page("viewer", {report_on_load("{href: location.href}")}), "Viewer", {500, 300}};
    if (auto built = app.build_webview_window(viewer); !built) return built.error();
    // Every label in use is refused, whether it names a window, a web view or both.
    for (const char* label : {"viewer", "main", "rail"}) {
      WebviewWindowOptions again{app_page(label), "Again", {300, 200}};
      auto refused = app.build_webview_window(again);
      if (!refused) refusals.push_back(label);
    }
    if (!app.build_window({"viewer", "Again", {300, 200}, std::nullopt})) refusals.push_back("window viewer");
    // A second child labelled "rail" under main is refused like the label clashes above.
    if (!main->add_child(app_page("rail"), {0, 0}, {10, 10})) refusals.push_back("child rail");
    // Per the expected list, the viewer's web-view window takes no extra child.
    if (!app.get_window("viewer")->add_child(app_page("extra"), {0, 0}, {10, 10}))
      refusals.push_back("child in viewer");
    // setup returns the result of registering the handler; Resized events are left out, so only
    // the close sequence is compared.
    return app.get_window("viewer")->on_window_event([&](const WindowEvent& e) {
      if (e.kind != WindowEvent::Kind::Resized) events.push_back(e.kind);
    });
  };
  PhysicalSize inner;
  bool paired = false, rail_alone = false, gone = false;
  h.on_report = [&](const AppHandle& app, const Report&) {
    inner = app.get_window("viewer")->inner_size().value();
    // The viewer's window and web view pair up under one label, while "rail", a child of main, has
    // no web-view window.
    paired = app.get_webview_window("viewer").has_value();
    rail_alone = !app.get_webview_window("rail").has_value();
    (void)app.get_window("viewer")->close();
    // Checked right after close() in the same callback: both lookups already fail.
    gone = !app.get_window("viewer") && !app.get_webview("viewer");
    app.exit(0);
  };
  ASSERT_TRUE(h.run().ok());
  ASSERT_FALSE(h.timed_out());
  EXPECT_EQ(refusals, (std::vector<std::string>{"viewer", "main", "rail", "window viewer", "child rail",
                                                "child in viewer"}));
  auto reports = h.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].caller.webview_label, "viewer");
  EXPECT_EQ(reports[0].caller.window_label, "viewer");
  EXPECT_EQ(inner, (PhysicalSize{500, 300}));
  EXPECT_TRUE(paired);
  EXPECT_TRUE(rail_alone);
  EXPECT_TRUE(gone);
  EXPECT_EQ(events, (std::vector<WindowEvent::Kind>{WindowEvent::Kind::CloseRequested, WindowEvent::Kind::Destroyed}));
}

TEST(GtkDownload, HookChoosesTheDestinationAndHearsTheEnd) {
  LoopbackServer server(std::map<std::string, std::string>{{"/file.bin", "hello download"}});
  // An attachment disposition makes WebKit download the file instead of showing it, and it
  // suggests the name r.txt.
  server.set_headers("/file.bin",
                     "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"r.txt\"\r\n");
  const std::filesystem::path target =
      std::filesystem::temp_directory_path() / ("velmora-download-" + std::to_string(::getpid()) + ".txt");
  std::filesystem::remove(target);
  Harness h;
  std::vector<DownloadEvent> seen;
  h.setup = [&](const AppHandle& app) -> Result<void> {
    // The main window keeps the program open while the viewer closes.
    if (auto main = app.build_window({"main", "Main", {300, 200}, std::nullopt}); !main) return main.error();
    WebviewWindowOptions viewer{{}, "Viewer", {400, 300}};
    viewer.webview.label = "viewer";
    viewer.webview.url = WebviewUrl::external(server.url("/file.bin"));
    viewer.webview.on_download = [&, app](const Webview& webview, DownloadEvent& event) {
      // Events from any other web view are declined with false.
      if (webview.label() != "viewer") return false;
      // The copy is taken before destination is changed, so seen[0] keeps the suggested
      // destination named r.txt while the file goes to target.
      seen.push_back(event);
      if (event.kind == DownloadEvent::Kind::Requested) {
        event.destination = target;
        // The download runs on without its window.
        (void)app.get_window("viewer")->close();
      } else {
        // Any later event, here Finished, ends the test.
        app.exit(0);
      }
      return true;
    };
    return app.build_webview_window(std::move(viewer)).ok() ? Result<void>() : make_error("no viewer");
  };
  ASSERT_TRUE(h.run().ok());
  ASSERT_FALSE(h.timed_out());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].kind, DownloadEvent::Kind::Requested);
  EXPECT_EQ(seen[0].url, server.url("/file.bin"));
  EXPECT_EQ(seen[0].destination.filename(), "r.txt");
  EXPECT_EQ(seen[1].kind, DownloadEvent::Kind::Finished);
  EXPECT_TRUE(seen[1].success);
  EXPECT_EQ(seen[1].final_path, target);
  // Read back to show that the bytes arrived even though the window closed as soon as the download
  // was requested.
  std::ifstream in(target);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "hello download");
  std::filesystem::remove(target);
}

}  // namespace
}  // namespace velmora::shell::test
