// Cost of the refresh (save, layout, snapshot, event) and of the View's JSON as the instance
// list grows. Both should grow linearly.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "frame/app_state.h"
#include "frame/commands.h"
#include "frame/startup.h"
#include "frame/view.h"
#include "shell_double.h"

namespace {

using namespace velmora;

// Ids are distinct: "i" plus eight hex digits, so i=255 gives "i000000ff", and 16 bytes hold that
// and its terminator. `n` must be at least 1, since front() is taken.
frame::Store store_of(std::int64_t n) {
  frame::Store store;
  for (std::int64_t i = 0; i < n; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "i%08x", static_cast<unsigned>(i));
    store.instances.push_back({id, "Instanz " + std::to_string(i), "https://s" + std::to_string(i) + ".example/"});
  }
  store.active = store.instances.front().id;
  return store;
}

void BM_SerializeView(benchmark::State& state) {
  frame::View view;
  view.instances = store_of(state.range(0)).instances;
  view.active = view.instances.front().id;
  // Times only the serialisation; the View is built once, outside the loop.
  for (auto _ : state) benchmark::DoNotOptimize(frame::serialize_view(view));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SerializeView)->Arg(1)->Arg(100)->Arg(10000)->Complexity(benchmark::oN);

void BM_RefreshView(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
  // mkdtemp fills the XXXXXX in place; the variable is set before setup_app runs and the folder is
  // removed when the benchmark ends.
  const std::filesystem::path dir = ::mkdtemp(tmpl.data());
  ::setenv("VELMORA_CONFIG_DIR", dir.c_str(), 1);

  auto app_state = std::make_shared<frame::AppState>();
  shell::AppSettings settings;
  // Registered under its type, so the shell hands this same object to the frame while the
  // benchmark keeps a pointer to fill its store.
  settings.states[std::type_index(typeid(frame::AppState))] = app_state;
  auto shell = testing::ShellDouble::make(std::move(settings));
  auto app = shell->handle();
  if (!frame::setup_app(app).ok()) state.SkipWithError("setup failed");
  *app_state->store.lock() = store_of(state.range(0));
  (void)frame::refresh_view(app);  // creates the active instance's web view once

  for (auto _ : state) {
    benchmark::DoNotOptimize(frame::refresh_view(app));
    // The log clearing is left out of the measured time.
    state.PauseTiming();
    shell->clear_log();  // keep the double's record from growing across iterations
    state.ResumeTiming();
  }
  state.SetComplexityN(state.range(0));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RefreshView)->Arg(1)->Arg(100)->Arg(10000)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
