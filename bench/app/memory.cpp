// Memory of the whole program with N instances visited, against a bare WebKitGTK window with
// the same views in the same run. Serves N instance pages on loopback, starts each probe
// (bench_memory_app, bench_memory_bare; memory_probe.h) with a fresh profile, lets it click
// through the instances, and 8 s after the start reads the tree-unique memory of the probe's
// whole process tree (process_tree.h). Optionally also the idle cost over 30 s and the cost of
// scrolling and typing.
//
//   bench_memory <app probe> <bare probe> [--runs R] [--sizes 1,3,6] [--idle] [--interaction]
//                [--cross-site] [--bare-option <option>]...
// "loaded" counts the runs in which every page had loaded by the measurement; the medians are
// of those runs. A run whose pages loaded only later (a busy machine) is counted apart.
// Run under a display (bench/run-gtk-benchmarks does that). Needs root for the page frames.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback_server.h"
#include "memory_probe.h"
#include "process_tree.h"

extern char** environ;

namespace {

using namespace velmora::bench;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr auto kMeasureAt = std::chrono::seconds(8);
constexpr double kMiB = 1024.0 * 1024.0;

// A long page with a text field at the top: enough to scroll through and type into.
std::string instance_page(int index) {
  std::string page = "<!doctype html><html lang=de><meta charset=utf-8><title>" + instance_title(index) +
                     "</title><style>body{font:15px/1.5 sans-serif;margin:0 auto;max-width:860px;padding:24px}"
                     "header{position:sticky;top:0;background:#f4f4f8;padding:8px;border-bottom:1px solid #ccd}"
                     ".karte{border:1px solid #dde;border-radius:8px;padding:12px;margin:12px 0;"
                     "box-shadow:0 1px 3px rgba(0,0,0,.15)}</style><header><h1>" +
                     instance_title(index) +
                     "</h1><textarea id=eingabe rows=2 cols=60></textarea></header>";
  for (int i = 0; i < 300; ++i)
    page += "<div class=karte><h3>Eintrag " + std::to_string(i) +
            "</h3><p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut "
            "labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi "
            "ut aliquip ex ea commodo consequat.</p></div>";
  return page + "</html>";
}

struct Probe {
  pid_t pid = -1;
  int to = -1, from = -1;
  std::string buffered;
  fs::path profile;
};

Probe spawn_probe(const std::vector<std::string>& args) {
  Probe probe;
  char root_template[] = "/tmp/velmora-memory.XXXXXX";
  probe.profile = mkdtemp(root_template);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    for (const char* name : {"HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "VELMORA_CONFIG_DIR="})
      if (entry.rfind(name, 0) == 0) entry.clear();
    if (!entry.empty()) env_text.push_back(entry);
  }
  for (const char* dir : {"home", "config", "data", "cache", "velmora-config"}) fs::create_directories(probe.profile / dir);
  env_text.push_back("HOME=" + (probe.profile / "home").string());
  env_text.push_back("XDG_CONFIG_HOME=" + (probe.profile / "config").string());
  env_text.push_back("XDG_DATA_HOME=" + (probe.profile / "data").string());
  env_text.push_back("XDG_CACHE_HOME=" + (probe.profile / "cache").string());
  env_text.push_back("VELMORA_CONFIG_DIR=" + (probe.profile / "velmora-config").string());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = args;
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return probe;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  if (posix_spawn(&probe.pid, argv[0], &actions, &attr, argv.data(), envp.data()) != 0) probe.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(in[0]);
  close(out[1]);
  probe.to = in[1];
  probe.from = out[0];
  return probe;
}

// The next line the probe writes, waiting until `deadline`; nullopt at the deadline or its end.
std::optional<std::string> read_line(Probe& probe, Clock::time_point deadline) {
  for (;;) {
    if (auto nl = probe.buffered.find('\n'); nl != std::string::npos) {
      std::string line = probe.buffered.substr(0, nl);
      probe.buffered.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{probe.from, POLLIN, 0};
    if (poll(&p, 1, int(left)) <= 0) continue;
    char buffer[512];
    ssize_t n = read(probe.from, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    probe.buffered.append(buffer, std::size_t(n));
  }
}

void finish(Probe& probe) {
  if (probe.to >= 0) close(probe.to);  // the probe ends at the end of its input
  probe.to = -1;
  const auto end = Clock::now() + std::chrono::seconds(15);
  int status = 0;
  while (waitpid(probe.pid, &status, WNOHANG) == 0) {
    if (Clock::now() > end) {
      kill(-probe.pid, SIGKILL);
      waitpid(probe.pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Its web processes end with it; give them a moment before the next probe is measured.
  for (int i = 0; i < 100 && process_tree(probe.pid).size() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  close(probe.from);
  std::error_code ec;
  fs::remove_all(probe.profile, ec);
}

struct Sample {
  bool all_loaded = false;   // by the measurement, 8 s after the start
  bool loaded_late = false;  // later, within a minute (a busy machine), so no page failed
  double mib = 0;
  int processes = 0;  // in the tree at the measurement
  std::optional<double> first_switch_ms;  // click to first paint of the first instance created by a click
  std::optional<ActivityRate> idle;
  std::string scroll, type;
};

Sample measure(const std::vector<std::string>& command, bool idle, bool interaction) {
  Sample sample;
  const auto started = Clock::now();
  Probe probe = spawn_probe(command);
  if (probe.pid < 0) return sample;
  const auto measure_at = started + kMeasureAt;
  for (;;) {
    auto line = read_line(probe, measure_at);
    if (!line) break;
    if (*line == "ready") {
      sample.all_loaded = true;
      break;
    }
    int index = 0;
    double ms = 0;
    if (std::sscanf(line->c_str(), "loaded %d %lf", &index, &ms) == 2 && index == 1) sample.first_switch_ms = ms;
  }
  std::this_thread::sleep_until(measure_at);
  sample.mib = double(tree_unique_bytes(probe.pid)) / kMiB;
  sample.processes = int(process_tree(probe.pid).size());
  while (!sample.all_loaded) {
    auto line = read_line(probe, started + std::chrono::seconds(60));
    if (!line) break;
    sample.loaded_late = *line == "ready";
    if (sample.loaded_late) break;
  }
  if (sample.all_loaded && idle) {
    const auto a = read_activity(probe.pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(30));
    const auto b = read_activity(probe.pid);
    sample.idle = activity_rate(a, b, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  if (sample.all_loaded && interaction) {
    for (const char* what : {"scroll", "type"}) {
      std::string line = std::string(what) + "\n";
      if (write(probe.to, line.data(), line.size()) < 0) break;
      auto answer = read_line(probe, Clock::now() + std::chrono::seconds(90));
      (std::strcmp(what, "scroll") == 0 ? sample.scroll : sample.type) = answer.value_or("failed");
    }
  }
  finish(probe);
  return sample;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Side {
  std::vector<double> mib, first_switch, processes;
  int loaded = 0, late = 0, runs = 0;
  std::vector<ActivityRate> idle;
  std::vector<std::string> scroll, type;
  void add(const Sample& s) {
    ++runs;
    late += s.loaded_late ? 1 : 0;
    if (!s.all_loaded) return;
    ++loaded;
    mib.push_back(s.mib);
    processes.push_back(s.processes);
    if (s.first_switch_ms) first_switch.push_back(*s.first_switch_ms);
    if (s.idle) idle.push_back(*s.idle);
    if (!s.scroll.empty()) scroll.push_back(s.scroll);
    if (!s.type.empty()) type.push_back(s.type);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s <app probe> <bare probe> [--runs R] [--sizes 1,3,6] [--idle] [--interaction] "
                 "[--bare-option <option>]...\n",
                 argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  const std::string app = argv[1], bare = argv[2];
  int runs = 3;
  std::vector<int> sizes{1, 3, 6};
  bool idle = false, interaction = false, cross_site = false;
  std::vector<std::string> bare_options;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (a == "--sizes" && i + 1 < argc) {
      sizes.clear();
      std::stringstream list(argv[++i]);
      for (std::string n; std::getline(list, n, ',');) sizes.push_back(std::atoi(n.c_str()));
    } else if (a == "--idle") {
      idle = true;
    } else if (a == "--cross-site") {
      cross_site = true;
    } else if (a == "--interaction") {
      interaction = true;
    } else if (a == "--bare-option" && i + 1 < argc) {
      bare_options.push_back(argv[++i]);
    }
  }
  if (geteuid() != 0) std::fprintf(stderr, "warning: page frames can only be read as root\n");

  const int most = *std::max_element(sizes.begin(), sizes.end());
  std::vector<std::unique_ptr<velmora::test::LoopbackServer>> servers;
  std::vector<std::string> urls;
  for (int i = 0; i < most; ++i) {
    servers.push_back(std::make_unique<velmora::test::LoopbackServer>(
        std::map<std::string, std::string>{{"/", instance_page(i)}}));
    urls.push_back(servers.back()->url("/"));
    // Every other instance under the name "localhost": a site of its own for the engine.
    if (cross_site && i % 2 == 1) urls.back() = "http://localhost:" + std::to_string(servers.back()->port()) + "/";
  }

  std::string bare_mode;
  for (auto& o : bare_options) bare_mode += " " + o;
  std::printf("memory with N instances visited, tree-unique MiB 8 s after start (%d runs per side, medians)\n", runs);
  std::printf("bare window: WebKit defaults%s\n", bare_mode.c_str());
  std::printf("   N  velmora     bare   ratio  loaded(app/bare)  processes(app/bare)  first switch ms (app/bare)\n");
  std::map<int, std::pair<double, double>> medians;
  for (int n : sizes) {
    std::vector<std::string> app_command{app}, bare_command{bare};
    bare_command.insert(bare_command.end(), bare_options.begin(), bare_options.end());
    for (int i = 0; i < n; ++i) {
      app_command.push_back(urls[std::size_t(i)]);
      bare_command.push_back(urls[std::size_t(i)]);
    }
    Side a, b;
    for (int r = 0; r < runs; ++r) {
      // Alternating order, so that neither side always runs right after the other.
      const bool app_first = r % 2 == 0;
      for (int k = 0; k < 2; ++k) {
        const bool app_turn = (k == 0) == app_first;
        const bool extra_idle = idle && n == 3 && r == 0;
        (app_turn ? a : b).add(measure(app_turn ? app_command : bare_command, extra_idle, interaction && n == most && r == 0));
      }
    }
    const double am = median(a.mib), bm = median(b.mib);
    medians[n] = {am, bm};
    std::printf("  %2d  %7.1f  %7.1f  %6.2fx  %6d/%d %4d/%d  %10.0f/%.0f  ", n, am, bm, bm > 0 ? am / bm : 0.0, a.loaded,
                a.runs, b.loaded, b.runs, median(a.processes), median(b.processes));
    if (a.late + b.late > 0) std::printf("(loaded after 8 s: %d/%d) ", a.late, b.late);
    if (!a.first_switch.empty() && !b.first_switch.empty())
      std::printf("%7.1f / %7.1f (%.2fx)", median(a.first_switch), median(b.first_switch),
                  median(a.first_switch) / median(b.first_switch));
    std::printf("\n");
    std::fflush(stdout);
    for (auto [name, side] : {std::pair<const char*, Side*>{"velmora", &a}, {"bare", &b}}) {
      for (auto& i : side->idle)
        std::printf("      idle over 30 s, %-7s  %5.1f%% of a core, %6.0f context switches/s\n", name, i.cpu_share * 100,
                    i.switches_per_s);
      for (auto& s : side->scroll) std::printf("      %-7s %s (frame interval ms: mean p95 max)\n", name, s.c_str());
      for (auto& s : side->type) std::printf("      %-7s %s (input to painted frame ms: median max)\n", name, s.c_str());
    }
  }
  auto per_extra = [&](int from, int to, bool app_side) {
    auto& m = medians;
    return ((app_side ? m[to].first : m[to].second) - (app_side ? m[from].first : m[from].second)) / (to - from);
  };
  for (auto [from, to] : {std::pair{1, 3}, std::pair{3, 6}, std::pair{1, 6}}) {
    if (!medians.count(from) || !medians.count(to)) continue;
    std::printf("  per extra instance, N %d->%d: velmora %.1f MiB, bare %.1f MiB\n", from, to, per_extra(from, to, true),
                per_extra(from, to, false));
  }
  std::printf("targets: ratio <= 0.65x at N = 3 and 6; <= 16 MiB per extra visited instance\n");
  return 0;
}
