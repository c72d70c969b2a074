// Part files that other runs of the program left in the Downloads folder: a killed run's go at
// the next start, a running copy's stay, and nothing else there is touched. The other copy is
// the built program in a process of its own, under the test's display and profile.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <set>

#include "app_runner.h"
#include "download_folder.h"
#include "loopback_server.h"

extern char** environ;

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

// The names the program gives its part files, and the engine's data files beside them.
bool part_name(std::string name) {
  if (name.ends_with(".wkdownload")) name.resize(name.size() - 11);
  if (name.size() != 9 + 24 + 5 || !name.starts_with(".velmora-") || !name.ends_with(".part")) return false;
  return name.substr(9, 24).find_first_not_of("0123456789abcdef") == std::string::npos;
}
std::set<std::string> part_files() {
  std::set<std::string> out;
  for (const auto& name : entries(downloads()))
    if (part_name(name)) out.insert(name);
  return out;
}

// A responder that waits on a gate holds up the server's end, so a test opens its gates however
// it ends.
struct OpenAtEnd {
  Gate& gate;
  ~OpenAtEnd() { gate.open(); }
};

// Another copy of the program in a process group of its own, which it shares with the engine's
// processes that it starts. Killed with SIGKILL at the latest when it goes: the whole group at
// once, as when the session ends or the machine runs out of memory, so that no engine process
// is left to clean up after the download. (Killed alone, the program's network process would
// notice and remove the part file itself.)
class OtherCopy {
 public:
  OtherCopy() {
    char* argv[] = {const_cast<char*>(VELMORA_APP_BINARY), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (::posix_spawn(&pid_, VELMORA_APP_BINARY, nullptr, &attributes, argv, environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
  }
  ~OtherCopy() { kill(); }
  OtherCopy(const OtherCopy&) = delete;
  OtherCopy& operator=(const OtherCopy&) = delete;
  pid_t pid() const { return pid_; }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// The instance's start page downloads the file at once, as a page may.
LoopbackServer downloading_server(const std::string& path) {
  return LoopbackServer({{"/start.html", "<!doctype html><title>start</title><script>location.href = '" + path +
                                             "';</script>"}});
}

TEST(AppLeftovers, PartFileOfAKilledRunGoesAtTheNextStartAndNothingElse) {
  Gate program_ended;
  auto server = downloading_server("/stalled.txt");
  server.set_responder("/stalled.txt", [&](int socket) {
    LoopbackServer::send_all(socket, attachment("stalled.txt", 100000) + std::string(1000, 'x'));
    program_ended.wait(std::chrono::seconds(200));
  });
  OpenAtEnd end_of_test{program_ended};
  fs::create_directories(config_dir());
  store_one_instance(server.url("/start.html"));
  fs::create_directories(downloads());
  // Names that only look like part files, and entries under a part file's name that are no file.
  const std::string like = ".velmora-ffeeddccbbaa998877665544.part";
  write(downloads() / "notes.part", "mine");
  write(downloads() / "notes.wkdownload", "mine");
  write(downloads() / ".velmora-0123.part", "mine");
  write(downloads() / (like + ".txt"), "mine");
  write(downloads() / ".velmora-FFEEDDCCBBAA998877665544.part", "mine");
  write(downloads() / "target.txt", "mine");
  fs::create_symlink("target.txt", downloads() / like);
  fs::create_directory(downloads() / ".velmora-aaaaaaaaaaaaaaaaaaaaaaaa.part");
  ASSERT_EQ(::mkfifo((downloads() / ".velmora-bbbbbbbbbbbbbbbbbbbbbbbb.part").c_str(), 0600), 0);
  const std::set<std::string> untouched = entries(downloads());

  auto left = [&] {
    std::set<std::string> out;
    for (const auto& name : part_files())
      if (!untouched.contains(name)) out.insert(name);
    return out;
  };
  {
    OtherCopy killed;
    ASSERT_GT(killed.pid(), 0);
    // Killed once the data has begun to arrive in a file of its own.
    ASSERT_TRUE(wait_until([&] {
      std::error_code ec;
      for (const auto& name : left())
        if (fs::file_size(downloads() / name, ec) > 0 && !ec) return true;
      return false;
    }));
    killed.kill();
  }
  const std::set<std::string> leftover = left();
  ASSERT_FALSE(leftover.empty());
  fs::remove(config_dir() / "instances.json");  // the next start downloads nothing itself

  bool gone = false;
  auto run = run_app([&](const shell::AppHandle&) {
    gone = wait_until([&] { return left().empty(); });
  });
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  EXPECT_TRUE(gone);
  EXPECT_EQ(entries(downloads()), untouched);
  EXPECT_EQ(read(downloads() / "target.txt"), "mine");
}

TEST(AppLeftovers, ASecondCopyLeavesTheRunningDownloadOfTheFirstAlone) {
  std::string data;
  for (int n = 0; data.size() < 200000; ++n) data += std::to_string(n) + ",";
  Gate second_started;
  auto server = downloading_server("/report.txt");
  server.set_responder("/report.txt", [&](int socket) {
    LoopbackServer::send_all(socket, attachment("report.txt", data.size()) + data.substr(0, 1000));
    if (second_started.wait(std::chrono::seconds(200))) LoopbackServer::send_all(socket, data.substr(1000));
  });
  OpenAtEnd end_of_test{second_started};
  fs::create_directories(config_dir());
  store_one_instance(server.url("/start.html"));
  fs::create_directories(downloads());

  OtherCopy first;
  ASSERT_GT(first.pid(), 0);
  // The first copy's download runs.
  ASSERT_TRUE(wait_until([&] { return !part_files().empty(); }));
  const std::set<std::string> running = part_files();
  fs::remove(config_dir() / "instances.json");

  std::set<std::string> kept;
  bool finished = false;
  auto run = run_app([&](const shell::AppHandle&) {
    kept = part_files();
    second_started.open();
    finished = wait_until([&] { return fs::exists(downloads() / "report.txt"); });
  });
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  for (const auto& name : running) EXPECT_TRUE(kept.contains(name)) << name;
  EXPECT_TRUE(finished);
  EXPECT_TRUE(read(downloads() / "report.txt") == data);
  first.kill();
  EXPECT_EQ(entries(downloads()), std::set<std::string>{"report.txt"});
}

}  // namespace
}  // namespace velmora::test
