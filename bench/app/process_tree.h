#pragma once

// What a process and all its descendants hold and spend, read from /proc: the resident memory
// of the whole tree with every physical page counted once, and the CPU time and context
// switches of its threads. Reading page frame numbers needs root (CAP_SYS_ADMIN).

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <vector>

namespace velmora::bench {

// `root` and every process below it, found through the parent ids in /proc/*/stat.
std::vector<pid_t> process_tree(pid_t root);

// Bytes of physical memory resident in the tree, each page frame once however many processes
// map it (unlike PSS, it does not move with what other programs on the machine map). Zero
// when the frame numbers cannot be read.
std::uint64_t tree_unique_bytes(pid_t root);

// CPU time and context switches of the tree so far. Switches are summed per thread, so a
// difference of two readings counts the threads alive at both.
struct Activity {
  double cpu_seconds = 0;                          // user + system, all threads, live processes
  std::map<pid_t, std::uint64_t> switches;         // per thread id: voluntary + involuntary
  std::map<pid_t, double> cpu_by_process;
};
Activity read_activity(pid_t root);

struct ActivityRate {
  double cpu_share = 0;      // of one core
  double switches_per_s = 0;
};
ActivityRate activity_rate(const Activity& before, const Activity& after, double seconds);

}  // namespace velmora::bench
