/*
 * Measures a process and its descendants through /proc. process_tree reads the parent id of every
 * process and walks down from the root; tree_unique_bytes and read_activity both start from that
 * list. Memory is counted by looking up each mapped page's physical frame in pagemap and counting
 * each distinct frame once. Activity sums CPU ticks per process and context switches per thread,
 * and activity_rate turns two such readings into rates over an interval.
 */
#include "process_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

namespace velmora::bench {

namespace {

// Keeps only entries whose whole name is a base-10 number, so ".", ".." and "self" drop out; used
// for both /proc and task folders.
std::vector<pid_t> numeric_entries(const std::string& dir) {
  std::vector<pid_t> out;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    long n = std::strtol(e->d_name, &end, 10);
    // end != d_name rejects names with no digits, and *end == '\0' rejects names with text after
    // the digits.
    if (end != e->d_name && *end == '\0') out.push_back(pid_t(n));
  }
  closedir(d);
  return out;
}

// A whole /proc file; empty when the process has gone meanwhile (a read error, which the
// streams of the standard library would throw).
std::string read_text(const std::string& path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[65536];
  // Reads in 64 KiB pieces until end of file; a read error ends the loop and keeps what was read
  // so far.
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
  close(fd);
  return text;
}

// The fields of /proc/<pid>/stat after the command name (which may hold spaces and parens);
// fields[0] is the state (field 3 of proc(5)).
std::vector<std::string> stat_fields(const std::string& path) {
  const std::string text = read_text(path);
  // Searching from the end finds the parenthesis that closes the command name even when the name
  // itself contains ')'.
  auto close = text.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(text.substr(close + 1));
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;
}

}  // namespace

std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (pid_t pid : numeric_entries("/proc")) {
    auto fields = stat_fields("/proc/" + std::to_string(pid) + "/stat");
    // fields[1] is the parent id (field 4 of proc(5)); a process gone since the scan gives no
    // fields and is left out.
    if (fields.size() > 1) children[pid_t(std::atol(fields[1].c_str()))].push_back(pid);
  }
  // Breadth-first walk over a list that grows while it is read, indexed rather than iterated
  // because push_back may reallocate; the root always comes first, so a size above 1 means it has
  // descendants.
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (pid_t child : children[tree[i]]) tree.push_back(child);
  return tree;
}

std::uint64_t tree_unique_bytes(pid_t root) {
  const long page = sysconf(_SC_PAGESIZE);
  std::vector<std::uint64_t> frames;
  for (pid_t pid : process_tree(root)) {
    const std::string base = "/proc/" + std::to_string(pid);
    std::istringstream maps(read_text(base + "/maps"));
    int fd = open((base + "/pagemap").c_str(), O_RDONLY);
    if (fd < 0) continue;
    std::vector<std::uint64_t> entries;
    for (std::string line; std::getline(maps, line);) {
      unsigned long long start = 0, end = 0;
      if (std::sscanf(line.c_str(), "%llx-%llx", &start, &end) != 2) continue;
      if (line.find("[vsyscall]") != std::string::npos) continue;
      // With 4096-byte pages, a mapping 0x7f0000000000-0x7f0000003000 gives first 0x7f0000000 and
      // count 3, read as 24 bytes at offset first * 8, since pagemap holds one 8-byte entry per
      // virtual page.
      const std::uint64_t first = start / page, count = (end - start) / page;
      entries.resize(count);
      ssize_t got = pread(fd, entries.data(), count * 8, off_t(first * 8));
      if (got <= 0) continue;
      // Only the entries pread actually returned are examined.
      for (std::size_t i = 0; i < std::size_t(got) / 8; ++i) {
        const std::uint64_t e = entries[i];
        // Bit 63 marks the page present, and bits 0-54 hold the frame number; without
        // CAP_SYS_ADMIN the kernel reports frame 0, so nothing is counted.
        if ((e >> 63) & 1) {  // present
          const std::uint64_t frame = e & ((1ULL << 55) - 1);
          if (frame != 0) frames.push_back(frame);
        }
      }
    }
    close(fd);
  }
  // Sorting and dropping duplicates counts a frame shared by several processes or mappings once.
  std::sort(frames.begin(), frames.end());
  frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  return frames.size() * std::uint64_t(page);
}

Activity read_activity(pid_t root) {
  const double ticks = double(sysconf(_SC_CLK_TCK));
  Activity a;
  for (pid_t pid : process_tree(root)) {
    const std::string base = "/proc/" + std::to_string(pid);
    auto fields = stat_fields(base + "/stat");
    // utime and stime are fields 14 and 15 of proc(5): whole process, exited threads included.
    if (fields.size() > 12) {
      // fields[0] is field 3, so utime and stime are fields[11] and fields[12]; for example, 250 +
      // 50 ticks at 100 per second gives 3.0 s.
      const double cpu = (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / ticks;
      a.cpu_seconds += cpu;
      a.cpu_by_process[pid] = cpu;
    }
    // A thread that ends before its status is read gives empty text and records 0 switches.
    for (pid_t tid : numeric_entries(base + "/task")) {
      std::istringstream status(read_text(base + "/task/" + std::to_string(tid) + "/status"));
      std::uint64_t sum = 0;
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
          sum += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
      }
      a.switches[tid] = sum;
    }
  }
  return a;
}

ActivityRate activity_rate(const Activity& before, const Activity& after, double seconds) {
  double cpu = 0;
  for (auto& [pid, t] : after.cpu_by_process) {
    auto it = before.cpu_by_process.find(pid);
    // Only processes present in after are summed; one gone by then contributes nothing.
    cpu += t - (it != before.cpu_by_process.end() ? it->second : 0.0);  // a new process counts whole
  }
  std::uint64_t switches = 0;
  for (auto& [tid, n] : after.switches) {
    auto it = before.switches.find(tid);
    // A thread missing from before is skipped, and so is one whose count fell.
    if (it != before.switches.end() && n >= it->second) switches += n - it->second;
  }
  // For example, 0.5 s of CPU over 2 s gives a cpu_share of 0.25 of one core.
  return {cpu / seconds, double(switches) / seconds};
}

}  // namespace velmora::bench
