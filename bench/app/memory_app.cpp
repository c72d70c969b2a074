// Memory probe, the real application: frame::run with the GTK backend and the built-in
// configuration (tests/support/app_runner.h), with one stored instance per address given. Driven
// as memory_probe.h describes; started by bench_memory.

// The test support first: X11's macros (None, Bool) break the headers it includes.
#include "app_runner.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "loopback_server.h"
#include "memory_probe.h"

namespace {

using namespace velmora::test;
using namespace velmora::bench;

// Wall-clock time in ms since the epoch, so that it can be subtracted from kFirstPaintEpoch, which
// is also epoch-based. The difference is the time from the click to the first paint.
double now_epoch_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

std::string instance_id(int index) {
  char id[16];
  // Maps index 0 to "i00000001": an "i" and eight hex digits of index + 1, which with the
  // terminator fits the 16-byte buffer. Web view labels are "inst-" plus this id.
  std::snprintf(id, sizeof id, "i%08x", unsigned(index + 1));
  return id;
}

// Where a web view's top-left corner lies in its toplevel X window.
struct Place {
  unsigned long xid = 0;
  int x = 0, y = 0;
};
// The offset of the view's origin in its toplevel, plus the toplevel's X window id. Adding a point
// in the view's CSS pixels to this offset gives the position that xdotool clicks in that X window.
Place place_of(const velmora::shell::AppHandle& app, const std::string& label) {
  Place place;
  with_view(app, label, [&](void* view) {
    GtkWidget* widget = GTK_WIDGET(view);
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    gtk_widget_translate_coordinates(widget, top, 0, 0, &place.x, &place.y);
    place.xid = GDK_WINDOW_XID(gtk_widget_get_window(top));
  });
  return place;
}

// What a web view that did not load shows, for the failure message.
std::string state_of(const velmora::shell::AppHandle& app, const std::string& label) {
  std::string state;
  try {
    // A thrown script error is caught here so that the WebKit-side state (uri, loading,
    // responsiveness) still ends up in the failure message.
    state = eval(app, label, "[location.href, document.title, document.readyState]").dump();
  } catch (const ScriptError& e) {
    state = std::string("no script answer (") + e.what() + ")";
  }
  with_view(app, label, [&](void* view) {
    const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view));
    state += std::string(", uri ") + (uri != nullptr ? uri : "(none)") +
             ", loading " + (webkit_web_view_is_loading(WEBKIT_WEB_VIEW(view)) ? "yes" : "no") +
             ", responsive " + (webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view)) ? "yes" : "no");
  });
  return state;
}

void click(const Place& place, const nlohmann::json& point) {
  // `point` is a JSON array [x, y] of doubles in the view's pixels. Each coordinate is truncated,
  // then shifted by the place. For example, place (0, 40) and point [34.5, 120.2] click at (34,
  // 160).
  run_command(click_command(place.xid, place.x + int(point[0].get<double>()), place.y + int(point[1].get<double>())));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> urls(argv + 1, argv + argc);
  if (urls.empty()) {
    std::fprintf(stderr, "usage: %s <instance address>...\n", argv[0]);
    return 2;
  }
  // Written to config_dir before run_app so that the application starts with one stored instance
  // per address, the first one active. ordered_json keeps the keys in insertion order in the file.
  nlohmann::ordered_json store;
  store["instances"] = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < urls.size(); ++i)
    store["instances"].push_back({{"id", instance_id(int(i))}, {"name", instance_title(int(i))}, {"address", urls[i]}});
  store["active"] = instance_id(0);
  std::ofstream(config_dir() / "instances.json") << store.dump(2);

  const int n = int(urls.size());
  auto run = run_app(
      [&](const velmora::shell::AppHandle& app) {
        if (!wait_for(app, "rail", buttons_shown(n), 20s)) throw ScriptError("the rail never showed its buttons");
        // Measured once and reused for every click, because the rail does not move while the probe
        // runs.
        const Place rail = place_of(app, "rail");
        // Installed once, before the loop, because kRailStill reads the timestamp this script
        // maintains.
        eval(app, "rail", kWatchRedraws);
        for (int k = 0; k < n; ++k) {
          const std::string label = "inst-" + instance_id(k);
          if (!wait_for(app, "rail", kRailStill, 20s)) throw ScriptError("the rail never came to rest");
          auto point = eval(app, "rail", button_centre(k));
          // Taken just before the click, so the printed time also covers delivering the click.
          const double clicked = now_epoch_ms();
          click(rail, point);
          // Only one retry. If the second click is also lost, the 20 s wait for the web view below
          // fails.
          if (!wait_for(app, "rail", button_active(k), 5s)) {
            std::fprintf(stderr, "lost click on button %d, clicking again\n", k);
            click(rail, point);
          }
          // The instance's web view only appears after the switch, so evaluating in it must wait
          // until it exists.
          if (!wait_until([&] { return app.get_webview(label).has_value(); }, 20s))
            throw ScriptError(label + " was not created (the click was lost?)");
          if (!wait_for(app, label, loaded_condition(k), 20s)) throw ScriptError(label + " did not load: " + state_of(app, label));
          const double painted = eval(app, label, kFirstPaintEpoch).get<double>();
          std::printf("loaded %d %.1f\n", k, painted - clicked);
          std::fflush(stdout);
        }
        std::printf("ready\n");
        std::fflush(stdout);

        // The last button clicked made the last instance active, so every command runs there.
        const std::string active = "inst-" + instance_id(n - 1);
        // Runs until standard input ends. Any line other than "scroll" or "type" gets no answer.
        for (std::string command; std::getline(std::cin, command);) {
          if (command == "scroll") {
            // Asynchronous with a 60 s limit, because the scroll script awaits 150 animation
            // frames before it answers.
            auto r = eval_async(app, active, kScrollBody, 60s);
            std::printf("scroll %.2f %.2f %.2f\n", r[0].get<double>(), r[1].get<double>(), r[2].get<double>());
          } else if (command == "type") {
            auto field = eval(app, active, kTypingSetup);
            click(place_of(app, active), field);
            if (!wait_for(app, active, kTypingFocused, 10s)) throw ScriptError("the text field got no focus");
            // The keys go to the window under the pointer, which the click above placed on the
            // field.
            run_command(type_command());
            if (!wait_for(app, active, typing_done(), 30s)) throw ScriptError("the typed text did not arrive");
            auto r = eval(app, active, kTypingResult);
            std::printf("type %.2f %.2f\n", r[0].get<double>(), r[1].get<double>());
          }
          std::fflush(stdout);
        }
      },
      std::chrono::seconds(900));
  // Exits 1 on a thrown error or on the 900 s limit, which covers the whole callback, including
  // the command loop.
  if (!run.failure.empty() || run.timed_out) {
    std::fprintf(stderr, "memory probe failed: %s%s\n", run.failure.c_str(), run.timed_out ? " (timed out)" : "");
    return 1;
  }
  return 0;
}
