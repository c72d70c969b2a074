// Main-loop stalls while a remote page floods the bridge. An instance page posts 50 MB
// messages (then 10,000-deep ones) back to back; meanwhile a probe on the driver thread hands
// the main loop a no-op every 5 ms and times how long each waits, and the rail's get_view round
// trip is timed as well. Target: the longest stall stays under 100 ms.
//
// For comparison, the same floods go to a bare script message handler ("leer", registered here
// on the page's own user content manager, answering null at once and reading nothing): the
// engine carries each message into the UI process and rebuilds it there before any handler
// runs, and that part of a stall is the engine's, whatever the bridge does.
//
//   bench_bridge_flood [seconds per kind, default 10]
// Run under a display (bench/run-gtk-benchmarks does that).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <webkit2/webkit2.h>

#include "app_runner.h"
#include "loopback_server.h"

namespace {

using namespace velmora::test;
using Clock = std::chrono::steady_clock;

const char* kFloodPage = R"HTML(<!doctype html><title>Flut</title><script>
  window.gesendet = 0;
  const deep = (n) => { let v = 0; for (let i = 0; i < n; i++) v = [v]; return v; };
  window.flut = async (art, bare) => {
    const args = art === 'gross' ? 'x'.repeat(50 << 20) : deep(10000);
    const send = bare ? (a) => window.webkit.messageHandlers.leer.postMessage({cmd: 'get_view', payload: a})
                      : (a) => window.__VELMORA_IPC__.post('get_view', a);
    window.art = art;
    while (window.art === art) {
      try { await send(args); } catch (e) {}
      window.gesendet++;
    }
  };
</script>)HTML";

struct Figures {
  double max_stall_ms = 0;
  double p99_stall_ms = 0;
  double max_rail_ms = 0;
  long messages = 0;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

gboolean on_bare(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* null = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, null);
  g_object_unref(null);
  return TRUE;
}

Figures measure(const velmora::shell::AppHandle& app, const std::string& label, const std::string& kind, bool bare,
                int seconds) {
  eval(app, label, "window.gesendet = 0; window.flut(" + js_string(kind) + ", " + (bare ? "true" : "false") + "); true");
  std::vector<double> stalls, rail;
  std::atomic<bool> stop{false};
  std::thread probe([&] {
    while (!stop) {
      auto posted = Clock::now();
      auto ran = std::make_shared<std::promise<Clock::time_point>>();
      auto done = ran->get_future();
      if (!app.run_on_main_thread([ran] { ran->set_value(Clock::now()); }).ok()) break;
      auto at = done.get();
      stalls.push_back(std::chrono::duration<double, std::milli>(at - posted).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    auto t0 = Clock::now();
    eval_async(app, "rail", "return (await __VELMORA__.core.invoke('get_view')).instances.length;", 30s);
    rail.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop = true;
  probe.join();
  Figures f;
  f.max_stall_ms = stalls.empty() ? 0 : *std::max_element(stalls.begin(), stalls.end());
  f.p99_stall_ms = percentile(stalls, 0.99);
  f.max_rail_ms = rail.empty() ? 0 : *std::max_element(rail.begin(), rail.end());
  f.messages = eval(app, label, "window.art = null; window.gesendet").get<long>();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  LoopbackServer site(std::map<std::string, std::string>{{"/", kFloodPage}});
  Figures huge, deep, huge_bare, deep_bare;
  auto run = run_app(
      [&](const velmora::shell::AppHandle& app) {
        if (!wait_for(app, "rail", "!document.getElementById('voll').hidden", 10s))
          throw ScriptError("the rail page never drew its View");
        eval(app, "rail", "document.getElementById('a').value = " + js_string(site.url("/")) +
                              "; document.getElementById('f').requestSubmit(); true");
        if (!wait_until([] { return store_file().value_or("").find("\"active\": \"i") != std::string::npos; }, 10s))
          throw ScriptError("the instance was not added");
        const std::string label = "inst-" + nlohmann::json::parse(*store_file())["active"].get<std::string>();
        if (!wait_for(app, label, "typeof window.flut === 'function'", 10s)) throw ScriptError("the page did not load");
        with_view(app, label, [](void* view) {
          auto* content = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
          webkit_user_content_manager_register_script_message_handler_with_reply(content, "leer", nullptr);
          g_signal_connect(content, "script-message-with-reply-received::leer", G_CALLBACK(on_bare), nullptr);
        });
        huge = measure(app, label, "gross", false, seconds);
        deep = measure(app, label, "tief", false, seconds);
        huge_bare = measure(app, label, "gross", true, seconds);
        deep_bare = measure(app, label, "tief", true, seconds);
      },
      std::chrono::seconds(8 * seconds + 60));
  if (!run.failure.empty() || run.timed_out) {
    std::fprintf(stderr, "bench_bridge_flood failed: %s%s\n", run.failure.c_str(), run.timed_out ? " (timed out)" : "");
    return 1;
  }
  std::printf("bridge flood by a remote page (%d s per kind)\n", seconds);
  for (auto [name, f] : {std::pair{"bridge, 50 MB messages     ", huge}, std::pair{"bridge, 10,000-deep messages", deep},
                         std::pair{"bare,   50 MB messages     ", huge_bare},
                         std::pair{"bare,   10,000-deep messages", deep_bare}})
    std::printf("  %s  %5ld sent, main-loop stall max %7.1f ms (p99 %6.1f), rail get_view max %7.1f ms\n", name,
                f.messages, f.max_stall_ms, f.p99_stall_ms, f.max_rail_ms);
  std::printf("  target: longest stall < 100 ms (the bare handler's figures are the engine's own floor)\n");
  return 0;
}
