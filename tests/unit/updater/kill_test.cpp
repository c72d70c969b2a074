// An installation killed at any moment, the swap included, leaves a complete installation:
// the old tree or the new one, never a mixture and never none.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "fixture.h"

extern char** environ;

namespace velmora::platform::updater {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void make_tree(const fs::path& root, const std::string& version, std::mt19937& random) {
  test::write_file(root / "bin/velmora", "#!/bin/sh\necho " + version + "\n");
  fs::permissions(root / "bin/velmora", fs::perms::owner_exec, fs::perm_options::add);
  test::write_file(root / kInstallationMarker, "Velmora\n");
  test::write_file(root / "share/velmora/version", version);
  // Enough data that unpacking takes a while; random bytes, so gzip cannot make it trivial.
  for (int i = 0; i < 200; ++i) {
    std::string data(8192, '\0');
    for (auto& c : data) c = static_cast<char>(random());
    test::write_file(root / "lib" / ("part-" + std::to_string(i)), data);
  }
  test::write_record(root);
}

// Wakes a waiting test when something is made, moved or removed in a folder, or when a process
// ends, so that it waits for a condition without spinning. Each wait is also bounded by a
// second, so a change that slipped by is still seen.
class FolderWatch {
 public:
  explicit FolderWatch(const fs::path& folder) : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO);
  }
  ~FolderWatch() {
    if (fd_ >= 0) close(fd_);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Checks `done` now and after every change or the end of `pid` until it holds; false when it
  // still does not at the deadline. `done` must hold once `pid` has ended.
  bool wait_until(pid_t pid, const std::function<bool()>& done, Clock::time_point deadline) {
    const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    bool held = done();
    while (!held && Clock::now() < deadline) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {ended, POLLIN, 0}};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      poll(fds, 2, static_cast<int>(std::clamp<long long>(left, 0, 1000)));
      alignas(inotify_event) char buffer[16384];
      while (fd_ >= 0 && read(fd_, buffer, sizeof buffer) > 0) {
      }
      held = done();
    }
    if (ended >= 0) close(ended);
    return held;
  }

 private:
  int fd_;
};

// What lies beside the installation folder, sorted.
std::vector<std::string> beside(const fs::path& prefix) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(prefix.parent_path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Whether another process holds the folder's lock (taking it for a moment to find out).
bool is_held(const fs::path& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Two packages, 0.5.0 and then 0.6.0, signed and served under /<route>/, with the install
// tool's command line for each, so that every run replaces one complete tree by another.
struct Packages {
  std::map<std::string, std::map<std::string, std::string>> trees;  // what each version holds
  std::vector<std::vector<std::string>> runs;
};

class KillTest : public UpdaterTest {
 protected:
  Packages serve_packages(const fs::path& root, const fs::path& prefix, const std::string& route,
                          std::mt19937& random) {
    Packages out;
    test::write_file(root / "key.b64", key().public_base64());
    for (const char* version : {"0.5.0", "0.6.0"}) {
      fs::path src = root / "src" / version;
      make_tree(src, version, random);
      out.trees[version] = test::snapshot(src);
      fs::path package = root / (std::string(version) + ".tar.gz");
      test::make_package(src, package);
      test::write_file(root / (std::string(version) + ".sig"),
                       test::sign(key(), package, std::string("version:") + version));
      const std::string path = "/" + route + "/" + version;
      server().route_file(path, 200, package);
      out.runs.push_back({VELMORA_TEST_INSTALL_TOOL, (root / "key.b64").string(), (prefix / "bin/velmora").string(),
                          server().url(path), (root / (std::string(version) + ".sig")).string(), version});
    }
    return out;
  }
};

TEST_F(KillTest, AKilledInstallationLeavesACompleteOne) {
  std::mt19937 random(11);
  const fs::path root = work() / "kill";
  const fs::path prefix = root / "installs" / "velmora";
  make_tree(prefix, "0.4.4", random);
  fs::permissions(prefix, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  auto [trees, runs] = serve_packages(root, prefix, "kill", random);
  trees["0.4.4"] = test::snapshot(prefix);

  auto installed = [&] {
    auto now = test::snapshot(prefix);
    for (const auto& [version, tree] : trees)
      if (now == tree) return version;
    return std::string("a broken installation");
  };

  // One whole run, to know how long the kills may be spread over.
  auto start = Clock::now();
  pid_t pid = spawn(runs[0]);
  ASSERT_GT(pid, 0);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto whole = Clock::now() - start;
  ASSERT_EQ(installed(), "0.5.0");

  int killed = 0, completed = 0;
  const int rounds = 30;
  for (int i = 0; i < rounds; ++i) {
    const auto& run = runs[(i + 1) % 2];
    // Spread over the run, most of them late, where the tree is swapped.
    auto delay = std::chrono::duration_cast<std::chrono::microseconds>(whole * (0.3 + 0.9 * i / rounds));
    pid = spawn(run);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(delay);  // the moment of the kill is what this test varies
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status))
      ++killed;
    else
      ++completed;
    std::string now = installed();
    EXPECT_NE(now, "a broken installation") << "round " << i;
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(now, run.back()) << "round " << i;
    }
  }
  RecordProperty("killed", killed);
  RecordProperty("completed", completed);
  EXPECT_GT(killed, 0);

  // On a busy machine every kill may land before the run has made its working folders. One
  // more run is killed as soon as a folder of its own is there, so that something is left.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::size_t before = beside(prefix).size();
    const auto& run = runs[installed() == "0.5.0" ? 1 : 0];
    FolderWatch watch(prefix.parent_path());
    pid = spawn(run);
    ASSERT_GT(pid, 0);
    bool ended = false;
    watch.wait_until(
        pid,
        [&] {
          ended = waitpid(pid, &status, WNOHANG) == pid;
          return ended || beside(prefix).size() > before;
        },
        Clock::now() + std::chrono::seconds(120));
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    EXPECT_NE(installed(), "a broken installation") << "attempt " << attempt;
    if (WIFSIGNALED(status) && beside(prefix).size() > before) break;
  }

  // Whatever the kills left behind, the next installation runs through to the other tree. (The
  // late kills may all land before the end on a busy machine, so this is not left to them.)
  const std::string other = installed() == "0.5.0" ? "0.6.0" : "0.5.0";
  pid = spawn(runs[other == "0.5.0" ? 0 : 1]);
  ASSERT_GT(pid, 0);
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(installed(), other);

  // The working folders of the killed runs are still there, a whole installation among them;
  // the next start removes them and nothing else. A folder that a kill met in the instant
  // between its making and its token stays: nothing proves the updater made it (it is empty).
  std::size_t left = beside(prefix).size() - 1;
  RecordProperty("leftovers", static_cast<int>(left));
  EXPECT_GT(left, 0u);
  remove_leftovers(config(prefix));
  for (const auto& name : beside(prefix)) {
    if (name == "velmora") continue;
    EXPECT_TRUE(fs::is_directory(prefix.parent_path() / name) && fs::is_empty(prefix.parent_path() / name))
        << name << " was left and holds something";
  }
  EXPECT_EQ(installed(), other);
}

// A copy that starts while another one installs leaves that installation's working folders
// alone: the installation, stopped in the middle, holds them, and runs to its end afterwards.
TEST_F(KillTest, AStartLeavesARunningInstallationAlone) {
  std::mt19937 random(12);
  const fs::path root = work() / "running";
  const fs::path prefix = root / "installs" / "velmora";
  make_tree(prefix, "0.4.4", random);
  auto [trees, runs] = serve_packages(root, prefix, "running", random);

  // Stops an installation while a working folder of it exists and is held (the moment between
  // its making and its lock is passed over).
  bool caught = false;
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  for (int attempt = 0; !caught && Clock::now() < deadline; ++attempt) {
    const auto& run = runs[attempt % 2];
    FolderWatch watch(prefix.parent_path());
    pid_t pid = spawn(run);
    ASSERT_GT(pid, 0);
    int status = 0;
    bool ended = false;
    // Looked at whenever a folder comes or goes beside the installation: the second working
    // folder is made once the first is held.
    watch.wait_until(
        pid,
        [&] {
          if (beside(prefix).size() > 1) {
            kill(pid, SIGSTOP);
            std::vector<std::string> held;
            for (const auto& name : beside(prefix))
              if (name != "velmora" && is_held(prefix.parent_path() / name)) held.push_back(name);
            if (!held.empty()) {
              caught = true;
              remove_leftovers(config(prefix));  // the other copy's start
              for (const auto& name : held) EXPECT_TRUE(fs::exists(prefix.parent_path() / name)) << name;
            }
            kill(pid, SIGCONT);
          }
          ended = waitpid(pid, &status, WNOHANG) == pid;
          return caught || ended;
        },
        deadline);
    if (!ended) waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "attempt " << attempt;
    EXPECT_EQ(test::snapshot(prefix), trees[run.back()]) << "attempt " << attempt;
    EXPECT_EQ(beside(prefix), std::vector<std::string>{"velmora"}) << "attempt " << attempt;
  }
  EXPECT_TRUE(caught) << "no installation was caught while it held its working folders";
}

}  // namespace
}  // namespace velmora::platform::updater
