/*
 * Starts a probe program in a fresh profile and exchanges lines of text with it over two pipes.
 * spawn_probe creates a temporary profile folder. It replaces the inherited HOME, XDG_* and
 * VELMORA_CONFIG_DIR variables with folders inside that profile, then spawns the program as leader
 * of its own process group, with stdin and stdout on pipes. read_line and write_line then pass
 * newline-terminated lines, and read_line keeps any partial text in buffered between calls. finish
 * comes last: it closes the input, reaps the process, waits for its descendants to go and deletes
 * the profile.
 */
#include "probe_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "process_tree.h"

extern char** environ;

namespace velmora::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

ProbeProcess spawn_probe(const std::vector<std::string>& args, const std::map<std::string, std::string>& files) {
  ProbeProcess probe;
  char root_template[] = "/tmp/velmora-probe.XXXXXX";
  probe.profile = mkdtemp(root_template);
  std::vector<std::string> env_text;
  // rfind at position 0 is a prefix test; matching entries are dropped so that the values pushed
  // below are the only ones of those names the child sees.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    for (const char* name : {"HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "VELMORA_CONFIG_DIR="})
      if (entry.rfind(name, 0) == 0) entry.clear();
    if (!entry.empty()) env_text.push_back(entry);
  }
  for (const char* dir : {"home", "config", "data", "cache", "velmora-config"}) fs::create_directories(probe.profile / dir);
  for (const auto& [name, text] : files) {
    fs::create_directories((probe.profile / name).parent_path());
    std::ofstream(probe.profile / name) << text;
  }
  env_text.push_back("HOME=" + (probe.profile / "home").string());
  env_text.push_back("XDG_CONFIG_HOME=" + (probe.profile / "config").string());
  env_text.push_back("XDG_DATA_HOME=" + (probe.profile / "data").string());
  env_text.push_back("XDG_CACHE_HOME=" + (probe.profile / "cache").string());
  env_text.push_back("VELMORA_CONFIG_DIR=" + (probe.profile / "velmora-config").string());
  std::vector<char*> envp;
  // envp and argv point into the strings of env_text and argv_text, so those vectors must stay
  // alive and unchanged until posix_spawn returns.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // A copy of args gives modifiable buffers, since argv needs char* and the strings in args are
  // const.
  std::vector<std::string> argv_text = args;
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in[2], out[2];
  // O_CLOEXEC keeps the driver's pipe ends out of the child; the dup2 copies onto descriptors 0
  // and 1 do not carry the flag, so the child keeps those.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return probe;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A process group of 0 makes the child lead a new group whose id is its own pid, which is what
  // kill(-pid) in finish relies on.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  // posix_spawn does no PATH search, so argv[0] must be a path to the program.
  if (posix_spawn(&probe.pid, argv[0], &actions, &attr, argv.data(), envp.data()) != 0) probe.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent closes the child's ends so that reading from gets end of file once the child exits,
  // and the child sees end of input once finish closes to.
  close(in[0]);
  close(out[1]);
  probe.to = in[1];
  probe.from = out[0];
  return probe;
}

std::optional<std::string> read_line(ProbeProcess& probe, Clock::time_point deadline) {
  for (;;) {
    // A line already buffered is returned before any read, so several lines arriving in one read
    // come out one per call.
    if (auto nl = probe.buffered.find('\n'); nl != std::string::npos) {
      std::string line = probe.buffered.substr(0, nl);
      probe.buffered.erase(0, nl + 1);
      return line;
    }
    // The time left is truncated to whole milliseconds; for example, 0.9 ms left gives 0 and ends
    // the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{probe.from, POLLIN, 0};
    // A timeout or an interrupted poll loops back, so the deadline is checked again before any
    // read.
    if (poll(&p, 1, int(left)) <= 0) continue;
    char buffer[512];
    ssize_t n = read(probe.from, buffer, sizeof buffer);
    // 0 is end of file; a partial line still in buffered is not returned.
    if (n <= 0) return std::nullopt;
    probe.buffered.append(buffer, std::size_t(n));
  }
}

bool write_line(ProbeProcess& probe, const std::string& line) {
  const std::string text = line + "\n";
  return probe.to >= 0 && write(probe.to, text.data(), text.size()) == ssize_t(text.size());
}

void finish(ProbeProcess& probe) {
  if (probe.to >= 0) close(probe.to);  // the probe ends at the end of its input
  probe.to = -1;
  const auto end = Clock::now() + std::chrono::seconds(15);
  int status = 0;
  // Polls with WNOHANG every 50 ms; a reaped child ends the loop at once.
  while (probe.pid > 0 && waitpid(probe.pid, &status, WNOHANG) == 0) {
    if (Clock::now() > end) {
      // The negative pid sends the signal to the whole process group, not only the probe.
      kill(-probe.pid, SIGKILL);
      waitpid(probe.pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Its web processes end with it; give them a moment before the next probe is measured.
  for (int i = 0; i < 100 && probe.pid > 0 && process_tree(probe.pid).size() > 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The output pipe is closed only after the wait.
  if (probe.from >= 0) close(probe.from);
  probe.from = -1;
  std::error_code ec;
  // The error_code overload reports a failed removal in ec instead of throwing.
  fs::remove_all(probe.profile, ec);
}

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  // Any run of whitespace separates words, so no empty words come out.
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace velmora::bench
