// Start-up to the rail page's first draw, whole programs: starts each probe in turn, from the
// moment just before the process is spawned to the wall-clock time of the page's first
// contentful paint that the probe reports, and prints the medians and their ratio.
//
//   bench_startup <bench_startup_app> <bench_startup_bare> [runs, default 10]
// Run under a display (bench/run-gtk-benchmarks does that).

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

double now_epoch_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

// Milliseconds from spawning `program` to its page's first draw; nullopt when it failed.
std::optional<double> time_to_first_draw(const std::string& program) {
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  const double started = now_epoch_ms();
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return std::nullopt;
  }
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const std::string key = "first_draw_epoch_ms=";
  auto at = text.find(key);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos) return std::nullopt;
  return std::strtod(text.c_str() + at + key.size(), nullptr) - started;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <app probe> <bare probe> [runs]\n", argv[0]);
    return 2;
  }
  const std::string app = argv[1], bare = argv[2];
  const int runs = argc > 3 ? std::atoi(argv[3]) : 10;

  // One start of each first, unmeasured: shared libraries and fonts come into the page cache.
  (void)time_to_first_draw(app);
  (void)time_to_first_draw(bare);

  std::vector<double> app_ms, bare_ms;
  for (int i = 0; i < runs; ++i) {
    // Alternating order, so that neither side always runs right after the other.
    for (int k = 0; k < 2; ++k) {
      const bool app_turn = (k == 0) == (i % 2 == 0);
      auto ms = time_to_first_draw(app_turn ? app : bare);
      if (!ms) {
        std::fprintf(stderr, "%s did not report its first draw\n", (app_turn ? app : bare).c_str());
        return 1;
      }
      (app_turn ? app_ms : bare_ms).push_back(*ms);
    }
  }
  std::printf("start-up to first draw (%d runs each, medians)\n", runs);
  std::printf("  velmora             %8.1f ms  (min %.1f, max %.1f)\n", median(app_ms),
              *std::min_element(app_ms.begin(), app_ms.end()), *std::max_element(app_ms.begin(), app_ms.end()));
  std::printf("  bare WebKitGTK      %8.1f ms  (min %.1f, max %.1f)\n", median(bare_ms),
              *std::min_element(bare_ms.begin(), bare_ms.end()), *std::max_element(bare_ms.begin(), bare_ms.end()));
  std::printf("  ratio               %8.2fx (target <= 1.2x)\n", median(app_ms) / median(bare_ms));
  return 0;
}
