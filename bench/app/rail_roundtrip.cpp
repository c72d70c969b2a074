// Rail command round trip: in the rail web view of the real application, N awaited
// __VELMORA__.core.invoke('get_view') against N awaited round trips of a bare script message
// handler with reply ("echo", registered here on the rail's own user content manager, answering
// at once with its argument). The difference is what the bridge costs on top of WebKit's own
// message round trip: the top-frame key, the envelope, JSON both ways, the access check, the
// command and its View.
//
//   bench_rail_roundtrip [round trips per batch, default 500] [batches, default 7]
// Run under a display (bench/run-gtk-benchmarks does that).

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app_runner.h"

namespace {

gboolean on_echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmora::test;
  const int per_batch = argc > 1 ? std::atoi(argv[1]) : 500;
  const int batches = argc > 2 ? std::atoi(argv[2]) : 7;
  std::vector<double> invoke_ms, echo_ms;

  auto run = run_app(
      [&](const velmora::shell::AppHandle& app) {
        if (!wait_for(app, "rail", "!document.getElementById('voll').hidden", 10s))
          throw ScriptError("the rail page never drew its View");
        with_view(app, "rail", [](void* view) {
          auto* content = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
          webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", nullptr);
          g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(on_echo), nullptr);
        });
        const std::string n = std::to_string(per_batch);
        // Warm-up, then batches of each kind in turn so that drift hits both alike.
        const std::string body = R"JS(
          const api = window.__VELMORA__.core;
          const echo = window.webkit.messageHandlers.echo;
          const n = )JS" + n + R"JS(;
          async function batch(f) {
            const t0 = performance.now();
            for (let i = 0; i < n; i++) await f();
            return (performance.now() - t0) / n;
          }
          const viaInvoke = () => api.invoke('get_view');
          const viaEcho = () => echo.postMessage({cmd: 'get_view'});
          if (warm) { await batch(viaInvoke); await batch(viaEcho); return null; }
          return [await batch(viaInvoke), await batch(viaEcho)];
        )JS";
        eval_async(app, "rail", "const warm = true;" + body, 60s);
        for (int b = 0; b < batches; ++b) {
          auto r = eval_async(app, "rail", "const warm = false;" + body, 60s);
          invoke_ms.push_back(r[0].get<double>());
          echo_ms.push_back(r[1].get<double>());
        }
      },
      std::chrono::seconds(300));

  if (!run.failure.empty() || run.timed_out || invoke_ms.empty()) {
    std::fprintf(stderr, "bench_rail_roundtrip failed: %s%s\n", run.failure.c_str(), run.timed_out ? " (timed out)" : "");
    return 1;
  }
  const double invoke = median(invoke_ms), echo = median(echo_ms);
  std::printf("rail round trip (%d x %d, medians of batches)\n", batches, per_batch);
  std::printf("  invoke('get_view')   %8.4f ms\n", invoke);
  std::printf("  bare echo handler    %8.4f ms\n", echo);
  std::printf("  ratio                %8.2fx (target <= 1.5x)\n", invoke / echo);
  return 0;
}
