// Memory probe, the baseline: a bare WebKitGTK program with the same views as the application.
// A 1280x840 window holds the same rail page, 68 px wide, whose page-script API is a stub that
// answers with a View of the given instances; a click on a button creates that instance's web
// view beside the rail (once) and shows it, hiding the others. Every web view has WebKit's
// default settings unless asked otherwise:
//   bench_memory_bare [--never] [--rail-never] [--share] <instance address>...
// --never and --rail-never set the hardware-acceleration policy "never" on the instance views
// or the rail when they are created; --share makes every instance view a related view of the
// first one, so that they share its web process. Driven as memory_probe.h describes.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "loopback_server.h"
#include "memory_probe.h"

// The rail page's HTML. It is loaded as the rail's content at start.
extern const std::string_view velmora_bench_index_html;

namespace {

using namespace velmora::bench;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// The rail fills x 0 to 68. Each instance view sits at x 68 with width 1280 - 68 = 1212. Both are
// 840 px tall.
constexpr int kRailWidth = 68, kWidth = 1280, kHeight = 840;

// State shared by the main thread and the driver thread. `views` has one slot per address, filled
// by show_instance on the first visit.
struct Bare {
  bool never = false, rail_never = false, share = false;
  std::vector<std::string> urls;
  GtkWidget* window = nullptr;
  GtkWidget* layout = nullptr;
  WebKitWebView* rail = nullptr;
  std::vector<WebKitWebView*> views;  // null until visited
};
Bare bare;

void set_never(WebKitWebView* view) {
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// Indexes past the end are ignored. The first call for an index creates, sizes, places and loads
// its view. Every call then shows only that index's view.
void show_instance(std::size_t index) {
  if (index >= bare.views.size()) return;
  if (bare.views[index] == nullptr) {
    WebKitWebView* first = nullptr;
    // Picks the lowest-index view that already exists. Since main creates view 0 at start, with
    // --share every later view is related to view 0.
    for (WebKitWebView* v : bare.views) first = first != nullptr ? first : v;
    GtkWidget* widget = bare.share && first != nullptr ? webkit_web_view_new_with_related_view(first)
                                                       : webkit_web_view_new();
    auto* view = WEBKIT_WEB_VIEW(widget);
    if (bare.never) set_never(view);
    gtk_widget_set_size_request(widget, kWidth - kRailWidth, kHeight);
    gtk_layout_put(GTK_LAYOUT(bare.layout), widget, kRailWidth, 0);
    bare.views[index] = view;
    webkit_web_view_load_uri(view, bare.urls[index].c_str());
  }
  // Views not yet created stay null and are skipped. Every created view other than `index` is
  // hidden.
  for (std::size_t i = 0; i < bare.views.size(); ++i)
    if (bare.views[i] != nullptr) gtk_widget_set_visible(GTK_WIDGET(bare.views[i]), i == index);
}

// Receives the rail's "bare" messages. The value is Number(args.id), and the stub's ids are the
// decimal indexes, so id "2" shows view 2. The reply echoes the value, and TRUE marks the message
// as handled.
gboolean on_switch(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  show_instance(std::size_t(jsc_value_to_int32(value)));
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

// Builds the stub: a `view` object whose ids are "0", "1" and so on, with "0" active. Every invoke
// resolves with a deep copy of that object. Only switch_instance posts to the native handler and
// moves view.active. listen resolves to a no-op unlisten.
std::string stub_script() {
  Json view;
  view["instances"] = Json::array();
  for (std::size_t i = 0; i < bare.urls.size(); ++i)
    view["instances"].push_back({{"id", std::to_string(i)}, {"name", instance_title(int(i))}, {"address", bare.urls[i]}});
  view["active"] = "0";
  view["expanded"] = false;
  return "const view = " + view.dump() + R"JS(;
    window.__VELMORA__ = {
      core: {
        invoke: (command, args) => {
          if (command === 'switch_instance') {
            window.webkit.messageHandlers.bare.postMessage(Number(args.id));
            view.active = args.id;
          }
          return Promise.resolve(JSON.parse(JSON.stringify(view)));
        },
      },
      event: { listen: () => Promise.resolve(() => {}) },
    };
  )JS";
}

// ---- Driving the views from the driver thread ----------------------------------------------

template <class R>
R on_main(std::function<R()> f) {
  struct Call {
    std::function<R()> f;
    std::promise<R> done;
  };
  // Heap-allocated because the main-loop callback outlives this frame's control. The callback sets
  // the promise, then deletes the call. The caller blocks on the future until the default main
  // context has run `f`.
  auto* call = new Call{std::move(f), {}};
  auto result = call->done.get_future();
  g_main_context_invoke(
      nullptr,
      +[](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        c->done.set_value(c->f());
        delete c;
        return G_SOURCE_REMOVE;
      },
      call);
  return result.get();
}

struct Pending {
  std::promise<Json> done;
};

// Finishes either kind of call. A result is turned into JSON text and parsed. A missing value, an
// error or unparsable text all give null. The promise is always fulfilled and `pending` deleted,
// exactly once per started call.
void on_evaluated(GObject* source, GAsyncResult* result, gpointer data, bool async_function) {
  auto* pending = static_cast<Pending*>(data);
  GError* error = nullptr;
  JSCValue* value = async_function
                        ? webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error)
                        : webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  Json out;
  if (value != nullptr) {
    gchar* text = jsc_value_to_json(value, 0);
    // With exceptions disabled, a parse failure yields a discarded value instead of throwing. That
    // value is replaced by null below.
    out = Json::parse(text != nullptr ? text : "null", nullptr, false);
    if (out.is_discarded()) out = nullptr;
    g_free(text);
    g_object_unref(value);
  }
  if (error != nullptr) g_error_free(error);
  pending->done.set_value(out);
  delete pending;
}

// Evaluates in the page (or, for async_function, runs `script` as the body of an async
// function); null when the view is missing, the script threw or no answer came in 30 s.
Json eval(std::function<WebKitWebView*()> which, const std::string& script, bool async_function = false) {
  // Created before the main-thread hop because the completion callback takes ownership and deletes
  // it.
  auto* pending = new Pending;
  auto answer = pending->done.get_future();
  // `which` is called on the main thread. It gives null while the view has not been created yet,
  // and then nothing is started.
  bool started = on_main<bool>([&] {
    WebKitWebView* view = which();
    if (view == nullptr) return false;
    if (async_function)
      webkit_web_view_call_async_javascript_function(
          view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
          +[](GObject* s, GAsyncResult* r, gpointer d) { on_evaluated(s, r, d, true); }, pending);
    else
      webkit_web_view_evaluate_javascript(
          view, script.c_str(), -1, nullptr, nullptr, nullptr,
          +[](GObject* s, GAsyncResult* r, gpointer d) { on_evaluated(s, r, d, false); }, pending);
    return true;
  });
  // No call was started, so no callback will delete `pending`.
  if (!started) {
    delete pending;
    return nullptr;
  }
  if (answer.wait_for(60s) != std::future_status::ready) return nullptr;  // leaks the pending call
  return answer.get();
}

// Polls every 25 ms. The condition is wrapped in !!() so that any truthy value compares equal to
// true. A null answer, such as for a missing view, counts as false. Each eval can block up to 60
// s, so the loop can run past `timeout`.
bool wait_for(std::function<WebKitWebView*()> which, const std::string& condition, std::chrono::seconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (eval(which, "!!(" + condition + ")") == true) return true;
    std::this_thread::sleep_for(25ms);
  }
  return false;
}

struct Place {
  unsigned long xid = 0;
  int x = 0, y = 0;
};
// Coordinates are taken relative to bare.window, the toplevel that holds the layout, and use that
// window's X id.
Place place_of(WebKitWebView* view) {
  return on_main<Place>([view] {
    Place place;
    GtkWidget* widget = GTK_WIDGET(view);
    gtk_widget_translate_coordinates(widget, bare.window, 0, 0, &place.x, &place.y);
    place.xid = GDK_WINDOW_XID(gtk_widget_get_window(bare.window));
    return place;
  });
}

void click(const Place& place, const Json& point) {
  velmora::test::run_command(
      click_command(place.xid, place.x + int(point[0].get<double>()), place.y + int(point[1].get<double>())));
}

double now_epoch_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

// Same protocol as the application's probe, but every timeout or non-array answer returns false
// instead of throwing. main then exits 1.
bool drive() {
  const int n = int(bare.urls.size());
  auto rail = [] { return bare.rail; };
  if (!wait_for(rail, buttons_shown(n), 20s)) return false;
  const Place rail_place = place_of(bare.rail);
  eval(rail, kWatchRedraws);
  for (int k = 0; k < n; ++k) {
    // Reads the slot on every call, so it sees the view as soon as on_switch has created it. Until
    // then, wait_for keeps getting null and polling. For this reason no separate wait for creation
    // is needed.
    auto view = [k] { return bare.views[std::size_t(k)]; };
    if (!wait_for(rail, kRailStill, 20s)) return false;
    Json point = eval(rail, button_centre(k));
    if (!point.is_array()) return false;
    const double clicked = now_epoch_ms();
    click(rail_place, point);
    if (!wait_for(rail, button_active(k), 5s)) {
      std::fprintf(stderr, "lost click on button %d, clicking again\n", k);
      click(rail_place, point);
    }
    if (!wait_for(view, loaded_condition(k), 20s)) return false;
    Json painted = eval(view, kFirstPaintEpoch);
    std::printf("loaded %d %.1f\n", k, painted.get<double>() - clicked);
    std::fflush(stdout);
  }
  std::printf("ready\n");
  std::fflush(stdout);

  // The last instance clicked is the active one for commands.
  auto active = [n] { return bare.views[std::size_t(n - 1)]; };
  for (std::string command; std::getline(std::cin, command);) {
    if (command == "scroll") {
      // async_function is true because kScrollBody is a function body that uses await.
      Json r = eval(active, kScrollBody, true);
      if (!r.is_array()) return false;
      std::printf("scroll %.2f %.2f %.2f\n", r[0].get<double>(), r[1].get<double>(), r[2].get<double>());
    } else if (command == "type") {
      Json field = eval(active, kTypingSetup);
      if (!field.is_array()) return false;
      click(place_of(active()), field);
      if (!wait_for(active, kTypingFocused, 10s)) return false;
      velmora::test::run_command(type_command());
      if (!wait_for(active, typing_done(), 30s)) return false;
      Json r = eval(active, kTypingResult);
      std::printf("type %.2f %.2f\n", r[0].get<double>(), r[1].get<double>());
    }
    std::fflush(stdout);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Runs before the flags are read, so GTK's own options are removed from argv first.
  gtk_init(&argc, &argv);
  // Flags may appear anywhere among the arguments. Every other argument is an address.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--never") == 0)
      bare.never = true;
    else if (std::strcmp(argv[i], "--rail-never") == 0)
      bare.rail_never = true;
    else if (std::strcmp(argv[i], "--share") == 0)
      bare.share = true;
    else
      bare.urls.emplace_back(argv[i]);
  }
  if (bare.urls.empty()) {
    std::fprintf(stderr, "usage: %s [--never] [--rail-never] [--share] <instance address>...\n", argv[0]);
    return 2;
  }
  bare.views.assign(bare.urls.size(), nullptr);

  bare.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(bare.window), kWidth, kHeight);
  g_signal_connect(bare.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // A GtkLayout places its children at fixed coordinates, which show_instance relies on for x =
  // kRailWidth.
  bare.layout = gtk_layout_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(bare.window), bare.layout);

  // Only the rail uses this content manager, so the instance views get neither the stub nor the
  // "bare" handler.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string stub = stub_script();
  // Injected at document start in the top frame, so window.__VELMORA__ exists before the rail
  // page's own scripts run.
  WebKitUserScript* script = webkit_user_script_new(stub.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_switch), nullptr);
  bare.rail = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  // The rail view keeps its own reference, so the local one is released.
  g_object_unref(content);
  if (bare.rail_never) set_never(bare.rail);
  gtk_widget_set_size_request(GTK_WIDGET(bare.rail), kRailWidth, kHeight);
  gtk_layout_put(GTK_LAYOUT(bare.layout), GTK_WIDGET(bare.rail), 0, 0);
  const std::string html(velmora_bench_index_html);
  webkit_web_view_load_html(bare.rail, html.c_str(), nullptr);
  gtk_widget_show_all(bare.window);
  show_instance(0);  // like the application, which shows the active instance at start

  bool ok = false;
  // drive() runs here while the main thread runs gtk_main. Every WebKit call goes through on_main.
  // The quit is queued with g_idle_add so that it runs on the main loop. `ok` is read only after
  // join, which orders the write before the read.
  std::thread driver([&] {
    ok = drive();
    g_idle_add(+[](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr);
  });
  gtk_main();
  driver.join();
  if (!ok) std::fprintf(stderr, "bare memory probe failed\n");
  return ok ? 0 : 1;
}
