// Memory of the whole program with N instances visited, against a bare WebKitGTK window with
// the same views in the same run. Serves N instance pages on loopback, starts each probe
// (bench_memory_app, bench_memory_bare; memory_probe.h) with a fresh profile, lets it click
// through the instances, and 8 s after the start reads the tree-unique memory of the probe's
// whole process tree (process_tree.h). Optionally also the idle cost over 30 s and the cost of
// scrolling and typing, and with --settled the memory again 40 s after the start, once the
// engine has let go of what the hidden pages no longer need.
//
//   bench_memory <app probe> <bare probe> [--runs R] [--sizes 1,3,6] [--idle] [--interaction]
//                [--settled] [--cross-site] [--bare-option <option>]... [--side <name>=<probe command>]...
//                [--reference <name>]
// --side adds a probe that speaks memory_probe.h too (another version of the application,
// Chromium through bench_memory_chromium); all take turns in each round. The ratios are
// against the reference side: the last one added, or the bare window without any.
// "loaded" counts the runs in which every page had loaded by the measurement; the medians are
// of those runs. A run whose pages loaded only later (a busy machine) is counted apart.
// Run under a display (bench/run-gtk-benchmarks does that). Needs root for the page frames.

#include <signal.h>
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
#include "instance_page.h"
#include "memory_probe.h"
#include "probe_process.h"
#include "process_tree.h"

namespace {

using namespace velmora::bench;
using Clock = std::chrono::steady_clock;

constexpr auto kMeasureAt = std::chrono::seconds(8);
constexpr auto kSettledAt = std::chrono::seconds(40);
constexpr double kMiB = 1024.0 * 1024.0;

struct Sample {
  bool all_loaded = false;   // by the measurement, 8 s after the start
  bool loaded_late = false;  // later, within a minute (a busy machine), so no page failed
  double mib = 0;
  std::optional<double> settled_mib;  // at kSettledAt
  int processes = 0;  // in the tree at the measurement
  std::optional<double> first_switch_ms;  // click to first paint of the first instance created by a click
  std::optional<ActivityRate> idle;
  std::string scroll, type;
};

Sample measure(const std::vector<std::string>& command, bool idle, bool interaction, bool settled) {
  Sample sample;
  const auto started = Clock::now();
  ProbeProcess probe = spawn_probe(command);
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
  if (sample.all_loaded && settled) {
    std::this_thread::sleep_until(started + kSettledAt);
    sample.settled_mib = double(tree_unique_bytes(probe.pid)) / kMiB;
  }
  if (sample.all_loaded && interaction) {
    for (const char* what : {"scroll", "type"}) {
      if (!write_line(probe, what)) break;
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
  std::string name;
  std::vector<std::string> command;  // the probe and its options; the addresses follow
  // Per N:
  std::map<int, std::vector<double>> mib, settled, first_switch, processes;
  std::map<int, int> loaded, late, runs;
  std::vector<ActivityRate> idle;
  std::vector<std::string> scroll, type;
  void add(int n, const Sample& s) {
    ++runs[n];
    late[n] += s.loaded_late ? 1 : 0;
    if (!s.all_loaded) return;
    ++loaded[n];
    mib[n].push_back(s.mib);
    if (s.settled_mib) settled[n].push_back(*s.settled_mib);
    processes[n].push_back(s.processes);
    if (s.first_switch_ms) first_switch[n].push_back(*s.first_switch_ms);
    if (s.idle) idle.push_back(*s.idle);
    if (!s.scroll.empty()) scroll.push_back(s.scroll);
    if (!s.type.empty()) type.push_back(s.type);
  }
  double median_mib(int n) { return median(mib[n]); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s <app probe> <bare probe> [--runs R] [--sizes 1,3,6] [--idle] [--interaction] "
                 "[--settled] [--cross-site] [--bare-option <option>]... [--side <name>=<probe command>]... "
                 "[--reference <name>]\n",
                 argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  int runs = 3;
  std::vector<int> sizes{1, 3, 6};
  bool idle = false, interaction = false, settled = false, cross_site = false;
  std::vector<Side> sides{{"velmora", {argv[1]}}, {"bare", {argv[2]}}};
  std::string reference;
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
    } else if (a == "--settled") {
      settled = true;
    } else if (a == "--cross-site") {
      cross_site = true;
    } else if (a == "--interaction") {
      interaction = true;
    } else if (a == "--bare-option" && i + 1 < argc) {
      sides[1].command.push_back(argv[++i]);
    } else if (a == "--side" && i + 1 < argc) {
      std::string spec = argv[++i];
      auto eq = spec.find('=');
      if (eq == std::string::npos) continue;
      sides.push_back({spec.substr(0, eq), split_words(spec.substr(eq + 1))});
    } else if (a == "--reference" && i + 1 < argc) {
      reference = argv[++i];
    }
  }
  if (reference.empty()) reference = sides.size() > 2 ? sides.back().name : "bare";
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

  std::printf("memory with N instances visited, tree-unique MiB 8 s after start (%d runs per side, medians)\n", runs);
  for (auto& side : sides) {
    std::string command;
    for (auto& word : side.command) command += " " + word;
    std::printf("  %-10s%s\n", side.name.c_str(), command.c_str());
  }
  std::printf("load average at the start: %s\n", load_average().c_str());
  for (int n : sizes) {
    for (int r = 0; r < runs; ++r) {
      // The sides take turns, each round starting with another, so that none always runs
      // right after the same other one.
      for (std::size_t k = 0; k < sides.size(); ++k) {
        Side& side = sides[(std::size_t(r) + k) % sides.size()];
        std::vector<std::string> command = side.command;
        for (int i = 0; i < n; ++i) command.push_back(urls[std::size_t(i)]);
        const bool extra_idle = idle && n == 3 && r == 0;
        side.add(n, measure(command, extra_idle, interaction && n == most && r == 0, settled));
      }
    }
    std::printf("N = %d (load average %s)\n", n, load_average().c_str());
    std::printf("    %-10s %8s  %7s  %7s  %9s  %15s\n", "", "MiB", "x " , "loaded", "processes", "first switch ms");
    Side* ref = nullptr;
    for (auto& side : sides) ref = side.name == reference ? &side : ref;
    for (auto& side : sides) {
      const double m = side.median_mib(n);
      const double ratio = ref != nullptr && ref->median_mib(n) > 0 ? m / ref->median_mib(n) : 0;
      std::printf("    %-10s %8.1f  %6.2fx  %5d/%d  %9.0f  ", side.name.c_str(), m, ratio, side.loaded[n], side.runs[n],
                  median(side.processes[n]));
      if (!side.first_switch[n].empty()) std::printf("%15.1f", median(side.first_switch[n]));
      if (!side.settled[n].empty()) std::printf("  (at 40 s: %.1f MiB)", median(side.settled[n]));
      if (side.late[n] > 0) std::printf("  (loaded after 8 s: %d)", side.late[n]);
      std::printf("\n");
    }
    std::fflush(stdout);
  }
  std::printf("(x: against %s)\n", reference.c_str());
  for (auto& side : sides) {
    for (auto& i : side.idle)
      std::printf("  idle over 30 s, %-10s %5.1f%% of a core, %6.0f context switches/s\n", side.name.c_str(),
                  i.cpu_share * 100, i.switches_per_s);
    for (auto& s : side.scroll) std::printf("  %-10s %s (frame interval ms: mean p95 max)\n", side.name.c_str(), s.c_str());
    for (auto& s : side.type) std::printf("  %-10s %s (input to painted frame ms: median max)\n", side.name.c_str(), s.c_str());
  }
  for (auto [from, to] : {std::pair{1, 3}, std::pair{3, 6}, std::pair{1, 6}}) {
    if (std::find(sizes.begin(), sizes.end(), from) == sizes.end() ||
        std::find(sizes.begin(), sizes.end(), to) == sizes.end())
      continue;
    std::printf("  per extra instance, N %d->%d:", from, to);
    for (auto& side : sides)
      std::printf("  %s %.1f MiB", side.name.c_str(), (side.median_mib(to) - side.median_mib(from)) / (to - from));
    std::printf("\n");
    if (settled) {
      std::printf("  the same at 40 s:         ");
      for (auto& side : sides)
        std::printf("  %s %.1f MiB", side.name.c_str(), (median(side.settled[to]) - median(side.settled[from])) / (to - from));
      std::printf("\n");
    }
  }
  std::printf("load average at the end: %s\n", load_average().c_str());
  std::printf("targets: velmora <= 0.85x Chromium in app mode at N = 3 and 6; <= 16 MiB per extra visited instance\n");
  return 0;
}
