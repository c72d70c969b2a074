/*
 * Lists this test process's WebKit web processes by reading /proc/<pid>/stat for every numeric
 * entry. A process counts when its command name starts with WebKitWebProc, its parent is getpid()
 * and it is not a zombie; the list is ordered by start time. The two wait helpers poll that list
 * through wait_until from webkit_page.h: one waits for a pid missing from a known set, the other
 * for a pid to drop out of the list.
 */
#include "web_processes.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "webkit_page.h"

namespace velmora::test {

namespace {

// Start time sets the order, and pid breaks ties between processes started in the same tick.
struct Seen {
  pid_t pid = 0;
  unsigned long long started = 0;  // clock ticks after boot
};

}  // namespace

std::vector<pid_t> web_processes() {
  std::vector<Seen> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream in(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name sits in parentheses and may itself hold ')', so the last ')' ends it. A
    // process that ended before the read leaves empty text with neither bracket.
    auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;  // ended meanwhile
    if (text.substr(open + 1, close - open - 1).rfind("WebKitWebProc", 0) != 0) continue;
    std::istringstream rest(text.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    // Fields 4 (parent) and 22 (start time) of proc(5), counted from field 3 here.
    if (fields.size() < 20 || std::atol(fields[1].c_str()) != getpid() || fields[0] == "Z") continue;
    found.push_back({pid_t(std::atol(name.c_str())), std::strtoull(fields[19].c_str(), nullptr, 10)});
  }
  // Ties in start time fall back to pid order, so repeated calls list the same processes in the
  // same order.
  std::sort(found.begin(), found.end(),
            [](const Seen& a, const Seen& b) { return a.started != b.started ? a.started < b.started : a.pid < b.pid; });
  std::vector<pid_t> pids;
  for (const Seen& seen : found) pids.push_back(seen.pid);
  return pids;
}

std::optional<pid_t> wait_for_new_web_process(const std::vector<pid_t>& known, std::chrono::milliseconds timeout) {
  std::optional<pid_t> found;
  wait_until(
      [&] {
        for (pid_t pid : web_processes())
          if (std::find(known.begin(), known.end(), pid) == known.end()) found = pid;
        return found.has_value();
      },
      timeout);
  return found;
}

bool wait_for_web_process_gone(pid_t pid, std::chrono::milliseconds timeout) {
  return wait_until(
      [&] {
        // web_processes leaves zombies out, so a zombie already counts as gone here.
        auto now = web_processes();
        return std::find(now.begin(), now.end(), pid) == now.end();
      },
      timeout);
}

}  // namespace velmora::test
