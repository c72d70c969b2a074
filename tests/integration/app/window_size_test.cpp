// New windows on screens smaller than the sizes they ask for: a window that does not fit is made
// as large as the monitor's work area allows (never below its minimum inner size), menu bar
// included, and the pages follow the size the window really got. Each case runs on a screen of
// the size its CMake entry gives (VELMORA_TEST_SCREEN for tests/support/xvfb-run-test).

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <sstream>

#include "app_runner.h"
#include "loopback_server.h"

namespace velmora::test {
namespace {

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  bool inside(const Box& outer) const {
    return x >= outer.x && y >= outer.y && x + width <= outer.x + outer.width && y + height <= outer.y + outer.height;
  }
};
std::ostream& operator<<(std::ostream& out, const Box& b) {
  return out << b.width << "x" << b.height << " at " << b.x << "," << b.y;
}

// Where the top-level window that holds a web view is, in screen coordinates.
struct Placement {
  Box monitor;   // the monitor's geometry
  Box frame;     // the whole window as the screen has it
  Box menu_bar;  // empty when the window shows none
  Box content;   // the content area that holds the web views: the window's inner size
  std::string text() const {
    std::ostringstream out;
    out << "monitor " << monitor << ", window " << frame << ", menu bar " << menu_bar << ", content " << content;
    return out.str();
  }
};

Box on_screen(GtkWidget* widget, GtkWidget* toplevel) {
  int origin_x = 0, origin_y = 0, x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(toplevel), &origin_x, &origin_y);
  gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &x, &y);
  return {origin_x + x, origin_y + y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
}

Placement placement(const shell::AppHandle& app, const std::string& webview_label) {
  auto out = std::make_shared<Placement>();  // a late call after a timeout still has it
  with_view(app, webview_label, [out](void* native) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(native));
    GdkWindow* window = gtk_widget_get_window(toplevel);
    if (window == nullptr || !gtk_widget_get_mapped(toplevel)) return;
    GdkRectangle r;
    gdk_monitor_get_geometry(gdk_display_get_monitor_at_window(gdk_window_get_display(window), window), &r);
    out->monitor = {r.x, r.y, r.width, r.height};
    gdk_window_get_frame_extents(window, &r);
    out->frame = {r.x, r.y, r.width, r.height};
    out->content = on_screen(gtk_bin_get_child(GTK_BIN(toplevel)), toplevel);
    // The application window's menu bar is an internal child of the window.
    struct Search {
      GtkWidget* toplevel;
      Placement* out;
    } search{toplevel, out.get()};
    gtk_container_forall(
        GTK_CONTAINER(toplevel),
        [](GtkWidget* child, gpointer data) {
          auto* s = static_cast<Search*>(data);
          if (GTK_IS_MENU_BAR(child) && gtk_widget_get_mapped(child)) s->out->menu_bar = on_screen(child, s->toplevel);
        },
        &search);
  });
  return *out;
}

bool whole_window_on_screen(const Placement& p) {
  return p.monitor.width > 0 && p.frame.inside(p.monitor) && p.menu_bar.height > 0 && p.menu_bar.inside(p.frame) &&
         p.content.inside(p.frame) && p.menu_bar.y + p.menu_bar.height <= p.content.y;
}

// The rail at the left, the instance page filling the rest of the content area: as GTK has
// allocated them and as the page itself measures its viewport.
void expect_rail_and_page_fill(const shell::AppHandle& app, const std::string& label, const Box& content) {
  EXPECT_TRUE(wait_until([&] {
    auto rail = allocation(app, "rail");
    auto page = allocation(app, label);
    return rail.x == 0 && rail.width == 68 && rail.height == content.height && page.visible && page.x == 68 &&
           page.y == 0 && page.width == content.width - 68 && page.height == content.height;
  })) << "content " << content << "; rail " << allocation(app, "rail").width << "x" << allocation(app, "rail").height
      << ", page " << allocation(app, label).width << "x" << allocation(app, label).height << " at "
      << allocation(app, label).x;
  EXPECT_TRUE(wait_for(app, label,
                       "innerWidth === " + std::to_string(content.width - 68) +
                           " && innerHeight === " + std::to_string(content.height)))
      << eval(app, label, "[innerWidth, innerHeight]");
}

const char* kHome = R"HTML(<!doctype html><meta charset="utf-8"><title>Team</title><p>Team
<script>window.marker = 'home';</script>)HTML";

struct Fixture {
  LoopbackServer server{std::map<std::string, std::string>{{"/", kHome}, {"/doc", "<!doctype html><title>doc</title>"}}};
  std::string label = store_one_instance(server.url("/"));
};

// A window placed and sized as the test expects; gives back the last placement seen.
Placement wait_for_placement(const shell::AppHandle& app, const std::string& label,
                             const std::function<bool(const Placement&)>& expected) {
  Placement seen;
  const bool met = wait_until([&] {
    seen = placement(app, label);
    return expected(seen);
  });
  EXPECT_TRUE(met) << label << ": " << seen.text();
  return seen;
}

// 1366 x 768: "main" (1280 x 840 inner pixels asked for) and a viewer (1000 x 820) keep their
// width and take the height that the screen leaves beside the menu bar.
TEST(AppWindowSize, OnALaptopScreenWindowsFitWithTheirMenuBarAndThePageFillsTheRest) {
  Fixture f;
  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for(app, f.label, "window.marker === 'home' && document.readyState === 'complete'"));
    const Placement main = wait_for_placement(app, f.label, [](const Placement& p) {
      return whole_window_on_screen(p) && p.content.width == 1280 && p.content.height == 768 - p.menu_bar.height;
    });
    EXPECT_EQ(main.monitor.width, 1366);
    EXPECT_EQ(main.monitor.height, 768);
    expect_rail_and_page_fill(app, f.label, main.content);

    eval(app, f.label, "window.open('/doc'); true");
    ASSERT_TRUE(wait_for(app, "viewer-0", "document.title === 'doc' && document.readyState === 'complete'"));
    const Placement viewer = wait_for_placement(app, "viewer-0", [](const Placement& p) {
      return whole_window_on_screen(p) && p.content.width == 1000 && p.content.height == 768 - p.menu_bar.height;
    });
    EXPECT_TRUE(wait_for(app, "viewer-0",
                         "innerWidth === 1000 && innerHeight === " + std::to_string(viewer.content.height)))
        << eval(app, "viewer-0", "[innerWidth, innerHeight]");
  });
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.status, 0) << run.errors;
}

// 800 x 480, smaller than the minimum inner size of "main": "main" gets its 900 x 600 and the
// page still fills it; a viewer, which has no minimum, fits the screen.
TEST(AppWindowSize, OnATinyScreenMainKeepsItsMinimumAndAViewerFits) {
  Fixture f;
  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for(app, f.label, "window.marker === 'home' && document.readyState === 'complete'"));
    const Placement main = wait_for_placement(
        app, f.label, [](const Placement& p) { return p.content.width == 900 && p.content.height == 600; });
    expect_rail_and_page_fill(app, f.label, main.content);

    eval(app, f.label, "window.open('/doc'); true");
    ASSERT_TRUE(wait_for(app, "viewer-0", "document.title === 'doc' && document.readyState === 'complete'"));
    wait_for_placement(app, "viewer-0", [](const Placement& p) {
      return whole_window_on_screen(p) && p.content.width == 800 && p.content.height == 480 - p.menu_bar.height;
    });
  });
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.status, 0) << run.errors;
}

}  // namespace
}  // namespace velmora::test
