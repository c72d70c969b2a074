// Memory probe, the comparison: Chromium in app mode, one app window per instance, all in one
// browser with a fresh profile, as a user would open them:
//   bench_memory_chromium [--browser <program>] <instance address>...
// Each window is opened with `<program> --app=<address> --user-data-dir=<fresh> --no-first-run
// --disable-gpu` (later ones are handed to the running browser and end), and counts as loaded
// once a window carries its page's title. Prints "loaded <index> <ms from the launch>" and
// "ready" as memory_probe.h describes; the scroll and type commands are answered "unsupported".
// Ends the browser at the end of its input. The browser refuses its sandbox to root, so when
// run as root it runs as the user "nobody" (through setpriv), with its sandbox.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "loopback_server.h"
#include "memory_probe.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

pid_t launch(const std::vector<std::string>& args) {
  std::vector<std::string> text = args;
  std::vector<char*> argv;
  for (auto& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

bool has_window_titled(const std::string& title) {
  return !velmora::test::run_command("xdotool search --name '^" + title + "$' 2>/dev/null").empty();
}

}  // namespace

int main(int argc, char** argv) {
  std::string browser = "chromium";
  std::vector<std::string> urls;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--browser") == 0 && i + 1 < argc)
      browser = argv[++i];
    else
      urls.emplace_back(argv[i]);
  }
  if (urls.empty()) {
    std::fprintf(stderr, "usage: %s [--browser <program>] <instance address>...\n", argv[0]);
    return 2;
  }
  char root_template[] = "/tmp/velmora-chromium.XXXXXX";
  const fs::path root = mkdtemp(root_template);
  std::vector<std::string> prefix;
  if (geteuid() == 0) {
    if (chown(root.c_str(), 65534, 65534) != 0) std::perror("chown");
    prefix = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  }
  setenv("HOME", root.c_str(), 1);
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) unsetenv(name);

  pid_t first = -1;
  bool ok = true;
  for (std::size_t k = 0; k < urls.size() && ok; ++k) {
    std::vector<std::string> args = prefix;
    for (const std::string& a : {browser, "--app=" + urls[k], "--user-data-dir=" + (root / "profile").string(),
                                 std::string("--no-first-run"), std::string("--disable-gpu")})
      args.push_back(a);
    const auto launched = Clock::now();
    pid_t pid = launch(args);
    if (pid < 0) {
      std::fprintf(stderr, "could not start %s\n", browser.c_str());
      return 1;
    }
    if (k == 0) first = pid;
    const std::string title = velmora::bench::instance_title(int(k));
    const auto end = launched + std::chrono::seconds(60);
    while (!has_window_titled(title) && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ok = has_window_titled(title);
    if (!ok) break;
    std::printf("loaded %zu %.1f\n", k,
                std::chrono::duration<double, std::milli>(Clock::now() - launched).count());
    std::fflush(stdout);
    if (k > 0) waitpid(pid, nullptr, 0);  // handed its window to the running browser
  }
  if (ok) {
    std::printf("ready\n");
    std::fflush(stdout);
    for (std::string command; std::getline(std::cin, command);) {
      std::printf("%s unsupported\n", command.c_str());
      std::fflush(stdout);
    }
  }
  if (first > 0) {
    kill(first, SIGTERM);
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (waitpid(first, nullptr, WNOHANG) == 0 && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(first, SIGKILL);
    waitpid(first, nullptr, 0);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return ok ? 0 : 1;
}
