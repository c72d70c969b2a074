// Scrolling probe, the baseline: a bare WebKitGTK window as large as the application's page
// area, one web view with WebKit's default settings showing the instance page:
//   bench_scroll_bare [--never] <instance page address>
// --never sets the hardware-acceleration policy "never" (no accelerated compositing). Driven
// as scroll_probe.h describes; started by bench_scroll.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "scroll_probe.h"

namespace {

using namespace velmora::bench;
using Clock = std::chrono::steady_clock;

// Only the window's default size: the ready line reports the view's allocated size, which can
// differ once the window is laid out.
constexpr int kWidth = 1212, kHeight = 840;  // the application's page area beside its rail

// Both are set in main before the main loop starts, and every callback below reads them, so no
// evaluation may start before the view exists.
GtkWidget* window = nullptr;
WebKitWebView* view = nullptr;

// Evaluates `script` and hands its value as text ("" when it threw) to `done`.
void evaluate(const char* script, std::function<void(std::string)> done) {
  // Kept on the heap because the completion callback runs after this call returns; that callback
  // calls it once and then deletes it.
  auto* held = new std::function<void(std::string)>(std::move(done));
  webkit_web_view_evaluate_javascript(
      view, script, -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* callback = static_cast<std::function<void(std::string)>*>(data);
        // With no error argument, a script that throws gives a null value, so the text handed on
        // stays empty.
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        std::string text;
        if (value != nullptr) {
          // The JSON form is what the callers compare and scan: a boolean arrives as "true" or
          // "false", a number as digits such as "120", and an array with no spaces.
          gchar* json = jsc_value_to_json(value, 0);
          text = json != nullptr ? json : "";
          g_free(json);
          g_object_unref(value);
        }
        (*callback)(text);
        delete callback;
      },
      held);
}

// Evaluates `condition` every 50 ms until it is true (then done(true)) or `patience` has passed.
void poll_until(std::string condition, std::chrono::seconds patience, std::function<void(bool)> done,
                Clock::time_point end = {}) {
  // A default time point marks the first call. Later polls pass `end` along, so the deadline stays
  // fixed: with 20 s of patience, done(false) comes about 20 s after the first evaluation, however
  // many polls ran.
  if (end == Clock::time_point{}) end = Clock::now() + patience;
  // The double negation turns any value into a boolean, so a true result is exactly "true"; a
  // condition that throws gives "" and polling goes on.
  evaluate(("!!(" + condition + ")").c_str(), [condition, patience, done, end](std::string value) {
    if (value == "true") return done(true);
    if (Clock::now() > end) return done(false);
    // Each retry is a one-shot 50 ms timer started only after the previous evaluation has
    // answered, so evaluations never overlap. The destroy function deletes the closure once the
    // source is removed.
    auto* again = new std::function<void()>([condition, patience, done, end] { poll_until(condition, patience, done, end); });
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 50,
        +[](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        again, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  });
}

// Flushed after every line because standard output is a pipe to the driver and would otherwise be
// held in a buffer.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

gboolean on_command(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* text = nullptr;
  gsize length = 0;
  // End of input, an error, or any other status that is not normal quits the main loop. This is
  // how the probe ends when the driver closes its input.
  if (g_io_channel_read_line(channel, &text, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  std::string command(text, length);
  g_free(text);
  while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
  // Unknown commands get no answer.
  if (command == "focused")
    poll_until(kFieldFocused, std::chrono::seconds(20), [](bool ok) { say(std::string("focused ") + (ok ? "1" : "0")); });
  else if (command == "offset")
    evaluate(kScrollOffset, [](std::string value) { say("offset " + value); });
  else if (command == "top")
    poll_until(kToTop, std::chrono::seconds(20), [](bool ok) { say(std::string("top ") + (ok ? "1" : "0")); });
  return G_SOURCE_CONTINUE;
}

void announce() {
  evaluate(kFieldCentre, [](std::string field) {
    int fx = 0, fy = 0;
    // The field centre must arrive as "[x,y]"; an empty text from a script that threw (for
    // example, no such element on the page) fails the scan and ends the probe.
    if (std::sscanf(field.c_str(), "[%d,%d]", &fx, &fy) != 2) {
      std::fprintf(stderr, "no text field on the page\n");
      gtk_main_quit();
      return;
    }
    GtkWidget* widget = GTK_WIDGET(view);
    int x = 0, y = 0, ox = 0, oy = 0;
    // The field centre is relative to the view. The view's offset in the window plus the window's
    // root origin give its screen position, and ready_line adds the two: origin (100,50) and
    // centre [300,200] report a field at 400 250.
    gtk_widget_translate_coordinates(widget, window, 0, 0, &x, &y);
    gdk_window_get_origin(gtk_widget_get_window(window), &ox, &oy);
    say(ready_line(ox + x, oy + y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget), fx,
                   fy));
    // Commands are only read once the ready line is out. The watch holds its own reference to the
    // channel, so this one can be dropped.
    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_command, nullptr);
    g_io_channel_unref(in);
  });
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  bool never = false;
  const char* url = nullptr;
  // Any argument other than --never is taken as the address; of several, the last wins.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--never") == 0)
      never = true;
    else
      url = argv[i];
  }
  if (url == nullptr) {
    std::fprintf(stderr, "usage: %s [--never] <instance page address>\n", argv[0]);
    return 2;
  }
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  // Set before the page loads, so that the whole page is drawn under this policy.
  if (never)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, url);
  // Polling starts at once. It keeps failing until the load completes and the first contentful
  // paint is recorded, and gives up after 60 s.
  poll_until(kPageDrawn, std::chrono::seconds(60), [](bool ok) {
    if (!ok) {
      std::fprintf(stderr, "the page never drew\n");
      gtk_main_quit();
      return;
    }
    announce();
  });
  gtk_main();
  return 0;
}
