// Windows and child web views in a real GTK window: placement, inner size against the menu
// bar, resizing (both ways) and the scale factor.

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "harness.h"

namespace velmora::shell::test {
namespace {

// The X window of a top-level window with this exact title, and its size.
std::string x_window(const std::string& title) {
  // The title is anchored with ^ and $ so only an exact title matches. Each match is printed on
  // its own line, and only the first id is kept; no match gives an empty string.
  std::string out = run_command("xdotool search --name '^" + title + "$' 2>/dev/null");
  return out.substr(0, out.find('\n'));
}
// Reads "Geometry: WxH" from xdotool's output and gives {0, 0} when it is not there, for example
// for an empty id.
std::pair<int, int> x_window_size(const std::string& id) {
  std::string out = run_command("xdotool getwindowgeometry " + id);
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("Geometry: (\\d+)x(\\d+)"))) return {0, 0};
  return {std::stoi(m[1]), std::stoi(m[2])};
}

// Its single submenu gives the window a menu bar, which makes the outer X window taller than the
// inner size.
Menu small_menu() {
  return Menu{{MenuItem::submenu("Velmora", {MenuItem::item("reload", "Reload", "CmdOrCtrl+R"),
                                             MenuItem::native(PredefinedItem::Separator),
                                             MenuItem::native(PredefinedItem::Quit)})}};
}

TEST(GtkWindow, ChildWebviewShowsTheAssetPageAtItsSizeBelowTheMenuBar) {
  Harness h;
  h.setup = [](const AppHandle& app) -> Result<void> {
    if (auto menu = app.set_menu(small_menu()); !menu) return menu;
    auto window = app.build_window({"main", "Velmora Test", {800, 600}, LogicalSize{400, 300}});
    if (!window) return window.error();
    // Fractions round to whole logical pixels.
    auto child = window->add_child(
        app_page("rail", {report_on_load("{href: location.href, width: innerWidth, height: innerHeight}")}),
        {10.4, 20.6}, {300.4, 199.6});
    if (!child) return child.error();
    return {};
  };
  PhysicalSize inner;
  double scale = 0;
  std::pair<int, int> toplevel;
  // Runs once the page reports its load. The sizes are read here while the window is up, and
  // exiting afterwards lets h.run() return.
  h.on_report = [&](const AppHandle& app, const Report&) {
    inner = app.get_window("main")->inner_size().value();
    scale = app.get_window("main")->scale_factor().value();
    toplevel = x_window_size(x_window("Velmora Test"));
    app.exit(0);
  };
  ASSERT_TRUE(h.run().ok());
  ASSERT_FALSE(h.timed_out());
  auto reports = h.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].body["href"], "velmora://localhost/index.html");
  // 300.4 becomes 300 and 199.6 becomes 200, so sizes are rounded to the nearest whole pixel
  // rather than cut off.
  EXPECT_EQ(reports[0].body["width"], 300);
  EXPECT_EQ(reports[0].body["height"], 200);
  EXPECT_EQ(inner, (PhysicalSize{800, 600}));
  EXPECT_EQ(scale, 1.0);
  EXPECT_EQ(toplevel.first, 800);
  EXPECT_GT(toplevel.second, 600) << "the menu bar sits on top of the inner size";
}

// Each Resized event triggers the next xdotool resize, so the steps come strictly in order. The
// first event carries the initial 640x480.
TEST(GtkWindow, ResizedEventsFollowTheWindowBothWays) {
  Harness h;
  std::vector<PhysicalSize> sizes;
  h.setup = [&](const AppHandle& app) -> Result<void> {
    auto window = app.build_window({"main", "Resize Test", {640, 480}, LogicalSize{300, 200}});
    if (!window) return window.error();
    // app is captured by value because the handler outlives setup. sizes is captured by reference
    // and lives until the test ends, after the loop has stopped.
    return window->on_window_event([&, app](const WindowEvent& e) {
      if (e.kind != WindowEvent::Kind::Resized) return;
      sizes.push_back(e.size);
      // Grow, then shrink below the first size: the content area must not hold the window.
      if (sizes.size() == 1) run_command("xdotool windowsize " + x_window("Resize Test") + " 700 500");
      if (sizes.size() == 2) run_command("xdotool windowsize " + x_window("Resize Test") + " 500 400");
      // The third event ends the loop. If any resize never arrives, the harness timeout ends it
      // instead and timed_out() fails the test.
      if (sizes.size() == 3) app.exit(0);
    });
  };
  ASSERT_TRUE(h.run().ok());
  ASSERT_FALSE(h.timed_out());
  ASSERT_EQ(sizes.size(), 3u);
  EXPECT_EQ(sizes[0], (PhysicalSize{640, 480}));
  EXPECT_EQ(sizes[1], (PhysicalSize{700, 500}));
  EXPECT_EQ(sizes[2], (PhysicalSize{500, 400}));
}

TEST(GtkWindow, ScaleFactorTwoDoublesThePhysicalInnerSize) {
  // Set before the Harness is built, so GTK already reads scale 2 when it starts.
  setenv("GDK_SCALE", "2", 1);
  Harness h;
  h.setup = [](const AppHandle& app) -> Result<void> {
    auto window = app.build_window({"main", "Scale Test", {400, 300}, std::nullopt});
    if (!window) return window.error();
    auto child = window->add_child(
        app_page("rail", {report_on_load("{width: innerWidth, ratio: devicePixelRatio}")}), {0, 0}, {400, 300});
    if (!child) return child.error();
    return {};
  };
  PhysicalSize inner;
  double scale = 0;
  h.on_report = [&](const AppHandle& app, const Report&) {
    inner = app.get_window("main")->inner_size().value();
    scale = app.get_window("main")->scale_factor().value();
    app.exit(0);
  };
  ASSERT_TRUE(h.run().ok());
  ASSERT_FALSE(h.timed_out());
  EXPECT_EQ(scale, 2.0);
  // The 400x300 logical window doubles to 800x600 physical pixels, while the page still sees 400
  // CSS pixels with a devicePixelRatio of 2.
  EXPECT_EQ(inner, (PhysicalSize{800, 600}));
  ASSERT_EQ(h.reports().size(), 1u);
  EXPECT_EQ(h.reports()[0].body["width"], 400);
  EXPECT_EQ(h.reports()[0].body["ratio"], 2);
}

}  // namespace
}  // namespace velmora::shell::test
