// Start-up probe, the real application: frame::run with the GTK backend and the built-in
// configuration (tests/support/app_runner.h). Prints "first_draw_epoch_ms=<ms>" once the rail
// page has drawn its first View, then ends. Started by bench_startup.

#include <cstdio>
#include <thread>

#include "app_runner.h"

extern const std::string_view velmora_bench_probe_js;

int main() {
  using namespace velmora::test;
  double drawn = 0;
  auto run = run_app(
      [&](const velmora::shell::AppHandle& app) {
        const std::string probe(velmora_bench_probe_js);
        for (;;) {
          try {
            if (auto at = eval(app, "rail", probe); at.is_number()) {
              drawn = at.get<double>();
              return;
            }
          } catch (const ScriptError&) {
            // not loaded yet
          }
          std::this_thread::sleep_for(10ms);
        }
      },
      std::chrono::seconds(30));
  if (drawn == 0) {
    std::fprintf(stderr, "startup probe failed: %s\n", run.failure.c_str());
    return 1;
  }
  std::printf("first_draw_epoch_ms=%.3f\n", drawn);
  return 0;
}
