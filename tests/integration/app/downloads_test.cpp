// Downloads from instance pages and viewer windows in the real application: complete files
// under free names in the Downloads folder, and no other file ever replaced or removed.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "app_runner.h"
#include "download_folder.h"
#include "frame/viewer.h"
#include "loopback_server.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

const std::string INSTANCE = "inst-i00000001";

bool has_part_file() {
  for (const auto& name : entries(downloads()))
    if (name.ends_with(".part")) return true;
  return false;
}

// A body large enough to arrive in many pieces, different at every offset.
std::string body(std::size_t size) {
  std::string out;
  for (std::size_t i = 0; out.size() < size; ++i) out += std::to_string(i) + ",";
  out.resize(size);
  return out;
}

// The store holds one instance on the loopback server, active from the start.
void one_instance(const LoopbackServer& server) {
  fs::create_directories(config_dir());
  write(config_dir() / "instances.json",
        nlohmann::json{{"instances", {{{"id", "i00000001"}, {"name", "T"}, {"address", server.url("/start.html")}}}},
                       {"active", "i00000001"}}
            .dump());
}

const std::string START_PAGE = "<!doctype html><title>start</title><p>start</p>";

TEST(AppDownloads, InstancePageDownloadIsCompleteUnderAFreeNameAndTouchesNoOtherFile) {
  const std::string data = body(300000);
  LoopbackServer server({{"/start.html", START_PAGE}, {"/victim.txt", data}});
  server.set_headers("/victim.txt",
                     "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"victim.txt\"\r\n");
  one_instance(server);
  fs::create_directories(downloads());
  write(downloads() / "victim.txt", "precious");

  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for(app, INSTANCE, "document.title === 'start'"));
    for (const std::string expected : {"victim (1).txt", "victim (2).txt"}) {
      eval(app, INSTANCE, "location.href = '/victim.txt'; 0");
      // The name only exists once the whole file has been moved there.
      ASSERT_TRUE(wait_until([&] { return fs::exists(downloads() / expected); })) << expected;
      EXPECT_EQ(read(downloads() / expected), data) << expected;
    }
    EXPECT_EQ(eval(app, INSTANCE, "location.pathname + ' ' + document.title"), "/start.html start");
  });
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(read(downloads() / "victim.txt"), "precious");
  EXPECT_EQ(entries(downloads()), (std::set<std::string>{"victim.txt", "victim (1).txt", "victim (2).txt"}));
  EXPECT_EQ(entries(home()), std::set<std::string>{"Downloads"});
}

TEST(AppDownloads, FileThatAppearsUnderTheNameWhileTheDownloadRunsIsKept) {
  const std::string data = body(200000);
  LoopbackServer server({{"/start.html", START_PAGE}});
  Gate appeared;
  server.set_responder("/report.txt", [&](int socket) {
    LoopbackServer::send_all(socket, attachment("report.txt", data.size()) + data.substr(0, 1000));
    appeared.wait();
    LoopbackServer::send_all(socket, data.substr(1000));
  });
  one_instance(server);

  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for(app, INSTANCE, "document.title === 'start'"));
    eval(app, INSTANCE, "location.href = '/report.txt'; 0");
    // The name has been chosen and the engine writes its part file.
    bool running = wait_until(has_part_file);
    write(downloads() / "report.txt", "appeared meanwhile");
    appeared.open();
    ASSERT_TRUE(running);
    ASSERT_TRUE(wait_until([&] { return fs::exists(downloads() / "report (1).txt"); }));
    EXPECT_EQ(read(downloads() / "report (1).txt"), data);
  });
  appeared.open();
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(read(downloads() / "report.txt"), "appeared meanwhile");
  EXPECT_EQ(entries(downloads()), (std::set<std::string>{"report.txt", "report (1).txt"}));
}

TEST(AppDownloads, DroppedConnectionLeavesNoFileAndTouchesNoOtherFile) {
  Gate dropped_mid_download;  // outlives the server, which waits for its responder
  LoopbackServer server({{"/start.html", START_PAGE}});
  server.set_responder("/broken.txt", [&](int socket) {
    LoopbackServer::send_all(socket, attachment("broken.txt", 100000));
    // Data keeps coming until the engine writes its part file (it may hold back what arrived
    // before the name was decided); then the connection drops, mid-download. The part file
    // lives only until the engine notices the drop, too briefly for anyone else to see it, so
    // this thread, which holds the connection open until then, is the one that tells. At most
    // 400 pieces: the body always stays short of its announced length; after them the
    // connection stays open, silent, until the part file is there.
    const std::string piece = body(200);
    for (int sent = 0; sent < 400 && !has_part_file(); ++sent) {
      if (!LoopbackServer::send_all(socket, piece)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (wait_until(has_part_file)) dropped_mid_download.open();
  });
  one_instance(server);
  fs::create_directories(downloads());
  write(downloads() / "other.txt", "other");
  write(downloads() / "broken.txt", "same name, older");

  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for(app, INSTANCE, "document.title === 'start'"));
    eval(app, INSTANCE, "location.href = '/broken.txt'; 0");
    ASSERT_TRUE(dropped_mid_download.wait()) << "the download's part file never appeared";
    ASSERT_TRUE(wait_until([] { return !has_part_file(); }));
    EXPECT_EQ(eval(app, INSTANCE, "location.pathname"), "/start.html");
  });
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(entries(downloads()), (std::set<std::string>{"broken.txt", "other.txt"}));
  EXPECT_EQ(read(downloads() / "other.txt"), "other");
  EXPECT_EQ(read(downloads() / "broken.txt"), "same name, older");
}

TEST(AppDownloads, EveryNumberTakenCancelsTheDownload) {
  LoopbackServer server({{"/start.html", START_PAGE}, {"/full.txt", "new"}, {"/after.txt", "after"}});
  server.set_headers("/full.txt", "Content-Type: application/octet-stream\r\nContent-Disposition: attachment\r\n");
  server.set_headers("/after.txt", "Content-Type: application/octet-stream\r\nContent-Disposition: attachment\r\n");
  one_instance(server);
  fs::create_directories(downloads());
  std::set<std::string> taken{"full.txt"};
  for (int n = 1; n <= 999; ++n) taken.insert("full (" + std::to_string(n) + ").txt");
  for (const auto& name : taken) write(downloads() / name, name);

  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for(app, INSTANCE, "document.title === 'start'"));
    eval(app, INSTANCE, "location.href = '/full.txt'; 0");
    ASSERT_TRUE(wait_until([&] { return server.requests().back() == "/full.txt"; }));
    // A later download that completes shows that the first one has been decided.
    eval(app, INSTANCE, "location.href = '/after.txt'; 0");
    ASSERT_TRUE(wait_until([&] { return fs::exists(downloads() / "after.txt"); }));
  });
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  taken.insert("after.txt");
  EXPECT_EQ(entries(downloads()), taken);
  for (const std::string name : {"full.txt", "full (1).txt", "full (999).txt"}) EXPECT_EQ(read(downloads() / name), name);
}

TEST(AppDownloads, DownloadStillRunningWhenTheProgramEndsLeavesNothingBehind) {
  LoopbackServer server({{"/start.html", START_PAGE}});
  Gate program_ended;
  server.set_responder("/endless.txt", [&](int socket) {
    LoopbackServer::send_all(socket, attachment("endless.txt", 100000) + body(1000));
    program_ended.wait();
  });
  one_instance(server);

  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for(app, INSTANCE, "document.title === 'start'"));
    eval(app, INSTANCE, "location.href = '/endless.txt'; 0");
    ASSERT_TRUE(wait_until(has_part_file));
  });
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  ASSERT_TRUE(wait_until([] { return !has_part_file(); }));
  program_ended.open();
  EXPECT_EQ(entries(downloads()), std::set<std::string>{});
}

// True once the application's loop has ended by itself; waits long enough for a download to be
// given up after half a minute without data.
bool ends_by_itself(const shell::AppHandle& app) {
  return wait_until([&] { return !app.run_on_main_thread([] {}).ok(); }, std::chrono::seconds(120));
}

std::int64_t now_ticks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }
std::chrono::steady_clock::duration since(std::int64_t ticks) {
  return std::chrono::steady_clock::now().time_since_epoch() - std::chrono::steady_clock::duration(ticks);
}

TEST(AppDownloads, StalledDownloadIsGivenUpOnceNoWindowIsLeftAndLeavesNoFile) {
  LoopbackServer server({{"/start.html", START_PAGE}});
  Gate program_ended;
  std::atomic<std::int64_t> last_sent{0};
  server.set_responder("/stalled.txt", [&](int socket) {
    LoopbackServer::send_all(socket, attachment("stalled.txt", 100000) + body(1000));
    last_sent = now_ticks();
    program_ended.wait(std::chrono::seconds(300));  // then nothing more, with the connection open
  });
  one_instance(server);

  bool ended_by_itself = false;
  std::chrono::steady_clock::duration quiet_until_the_end{};
  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for(app, INSTANCE, "document.title === 'start'"));
    eval(app, INSTANCE, "location.href = '/stalled.txt'; 0");
    ASSERT_TRUE(wait_until(has_part_file));
    ASSERT_TRUE(app.get_window("main")->close().ok());
    ended_by_itself = ends_by_itself(app);
    quiet_until_the_end = since(last_sent);
  });
  program_ended.open();
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  EXPECT_TRUE(ended_by_itself);
  EXPECT_EQ(run.status, 0) << run.errors;
  // Not given up before it had been quiet for the whole half minute.
  EXPECT_GE(quiet_until_the_end, std::chrono::seconds(29));
  EXPECT_EQ(entries(downloads()), std::set<std::string>{});
}

// The bytes in the part files (the engine's data file among them).
std::uintmax_t part_bytes() {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(downloads(), ec))
    if (e.path().filename().string().starts_with(".velmora-")) total += e.file_size(ec);
  return total;
}

// A server's responder that sends one more byte each time the test asks, until the program ends.
class Trickle {
 public:
  void ask() {
    std::lock_guard lock(mutex_);
    ++asked_;
    cv_.notify_all();
  }
  void end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    cv_.notify_all();
  }
  void serve(int socket) {
    int sent = 0;
    std::unique_lock lock(mutex_);
    while (cv_.wait_for(lock, std::chrono::seconds(300), [&] { return ended_ || asked_ > sent; }) && !ended_) {
      ++sent;
      lock.unlock();
      const bool ok = LoopbackServer::send_all(socket, "x");
      lock.lock();
      if (!ok) return;
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int asked_ = 0;
  bool ended_ = false;
};

// 4 KiB, then a byte every 15 s (on a clock the test moves): never half a minute without data,
// but far less than 64 KiB a minute. Once no window is left and it has run for a minute, the
// download is given up with its part files, and the program ends.
TEST(AppDownloads, TricklingDownloadIsGivenUpOnceNoWindowIsLeftAndLeavesNoFile) {
  LoopbackServer server({{"/start.html", START_PAGE}});
  Trickle trickle;
  server.set_responder("/trickle.txt", [&](int socket) {
    LoopbackServer::send_all(socket, attachment("trickle.txt", 1000000) + body(4096));
    trickle.serve(socket);
  });
  one_instance(server);
  ManualClock clock;

  bool ended_by_itself = false;
  std::chrono::steady_clock::duration trickled_for{};
  auto run = run_app(
      [&](const shell::AppHandle& app) {
        auto running = [&] { return app.run_on_main_thread([] {}).ok(); };
        ASSERT_TRUE(wait_for(app, INSTANCE, "document.title === 'start'"));
        eval(app, INSTANCE, "location.href = '/trickle.txt'; 0");
        ASSERT_TRUE(wait_until([] { return part_bytes() == 4096; }));
        ASSERT_TRUE(app.get_window("main")->close().ok());
        // Each byte arrives before the clock moves on; from a minute on, the program is given
        // some seconds to end before the next one (without the rule it would run on for ever).
        for (std::uintmax_t bytes = 4096; bytes < 4096 + 8 && !ended_by_itself; ++bytes) {
          clock.advance(std::chrono::seconds(15));
          trickled_for += std::chrono::seconds(15);
          trickle.ask();
          ASSERT_TRUE(wait_until([&] { return part_bytes() > bytes || !running(); }));
          if (trickled_for >= std::chrono::seconds(60))
            ended_by_itself = wait_until([&] { return !running(); }, std::chrono::seconds(10));
          else
            ASSERT_TRUE(running()) << "given up after "
                                   << std::chrono::duration_cast<std::chrono::seconds>(trickled_for).count() << " s";
        }
      },
      std::chrono::seconds(240), {}, clock.clock());
  trickle.end();
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  EXPECT_TRUE(ended_by_itself);
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_LE(trickled_for, std::chrono::seconds(75));
  EXPECT_EQ(entries(downloads()), std::set<std::string>{});
}

TEST(AppDownloads, DownloadThatKeepsReceivingRunsToItsEndAfterTheLastWindowHasClosed) {
  // Pieces a few seconds apart, for longer after the close than a stalled download is waited
  // for, at some 190 KiB a minute: more than the 64 KiB a minute below which one is given up.
  constexpr std::size_t piece = 8192;
  const std::string data = body(20 * piece);
  LoopbackServer server({{"/start.html", START_PAGE}});
  Gate main_closed;
  std::atomic<bool> all_sent{false};
  std::atomic<std::int64_t> closed_at{0};
  server.set_responder("/slow.txt", [&](int socket) {
    LoopbackServer::send_all(socket, attachment("slow.txt", data.size()) + data.substr(0, piece));
    if (!main_closed.wait(std::chrono::seconds(120))) return;
    for (std::size_t at = piece; at < data.size(); at += piece) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      if (!LoopbackServer::send_all(socket, data.substr(at, piece))) return;
    }
    all_sent = true;
  });
  one_instance(server);

  bool ended_by_itself = false;
  std::chrono::steady_clock::duration closed_until_the_end{};
  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for(app, INSTANCE, "document.title === 'start'"));
    eval(app, INSTANCE, "location.href = '/slow.txt'; 0");
    ASSERT_TRUE(wait_until(has_part_file));
    ASSERT_TRUE(app.get_window("main")->close().ok());
    closed_at = now_ticks();
    main_closed.open();
    ended_by_itself = ends_by_itself(app);
    closed_until_the_end = since(closed_at);
  });
  main_closed.open();
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  EXPECT_TRUE(ended_by_itself);
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_TRUE(all_sent);
  EXPECT_GT(closed_until_the_end, std::chrono::seconds(45));
  EXPECT_EQ(entries(downloads()), std::set<std::string>{"slow.txt"});
  EXPECT_TRUE(read(downloads() / "slow.txt") == data);
}

TEST(AppViewer, DownloadClosesTheViewerAfterTheDelayAndRunsToItsEnd) {
  const std::string data = body(200000);
  LoopbackServer server({{"/start.html", START_PAGE}, {"/page.html", "<!doctype html><title>page</title>"}});
  Gate viewer_gone;
  std::atomic<std::int64_t> headers_sent{0};
  server.set_responder("/bericht.txt", [&](int socket) {
    LoopbackServer::send_all(socket, attachment("bericht.txt", data.size()) + data.substr(0, 1000));
    headers_sent = now_ticks();
    viewer_gone.wait();
    LoopbackServer::send_all(socket, data.substr(1000));
  });
  one_instance(server);

  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(app.run_on_main_thread([app, url = server.url("/bericht.txt")] { frame::open_viewer(app, url); }).ok());
    ASSERT_TRUE(wait_until([&] { return headers_sent != 0; }));
    ASSERT_TRUE(wait_until([&] { return !app.get_window("viewer-0").has_value(); }));
    EXPECT_GT(since(headers_sent), std::chrono::milliseconds(550));
    EXPECT_FALSE(fs::exists(downloads() / "bericht.txt"));
    viewer_gone.open();
    ASSERT_TRUE(wait_until([&] { return fs::exists(downloads() / "bericht.txt"); }));
    EXPECT_EQ(read(downloads() / "bericht.txt"), data);

    // The next viewer counts on past the closed one, at its own size.
    ASSERT_TRUE(app.run_on_main_thread([app, url = server.url("/page.html")] { frame::open_viewer(app, url); }).ok());
    ASSERT_TRUE(wait_for(app, "viewer-1", "document.title === 'page'"));
    ASSERT_TRUE(wait_until([&] {
      auto a = allocation(app, "viewer-1");
      return a.width == 1000 && a.height == 820;
    }));
  });
  viewer_gone.open();
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(entries(downloads()), std::set<std::string>{"bericht.txt"});
}

// Closing "main" closes every viewer window with it, and the program ends once the download
// that a viewer started, and that outlived its own window, has run to its end.
TEST(AppViewer, ClosingMainClosesTheViewersAndTheProgramEndsAfterTheirDownload) {
  const std::string data = body(200000);
  LoopbackServer server({{"/start.html", START_PAGE}, {"/page.html", "<!doctype html><title>page</title>"}});
  Gate viewers_gone;
  std::atomic<bool> headers_sent{false};
  server.set_responder("/bericht.txt", [&](int socket) {
    LoopbackServer::send_all(socket, attachment("bericht.txt", data.size()) + data.substr(0, 1000));
    headers_sent = true;
    viewers_gone.wait(std::chrono::seconds(120));
    LoopbackServer::send_all(socket, data.substr(1000));
  });
  one_instance(server);

  bool waited_for_the_download = false;
  bool ended_by_itself = false;
  auto run = run_app([&](const shell::AppHandle& app) {
    for (int n = 0; n < 2; ++n)
      ASSERT_TRUE(app.run_on_main_thread([app, url = server.url("/page.html")] { frame::open_viewer(app, url); }).ok());
    ASSERT_TRUE(wait_for(app, "viewer-0", "document.title === 'page'"));
    ASSERT_TRUE(wait_for(app, "viewer-1", "document.title === 'page'"));
    // The second viewer starts a download and closes itself; the first stays.
    eval(app, "viewer-1", "location.href = '/bericht.txt'; 0");
    ASSERT_TRUE(wait_until([&] { return headers_sent.load(); }));
    ASSERT_TRUE(wait_until([&] { return !app.get_window("viewer-1").has_value(); }));
    ASSERT_TRUE(app.get_window("viewer-0").has_value());

    ASSERT_TRUE(app.get_window("main")->close().ok());
    ASSERT_TRUE(wait_until([&] { return !app.get_window("viewer-0").has_value(); }));
    waited_for_the_download = app.run_on_main_thread([] {}).ok();
    EXPECT_FALSE(fs::exists(downloads() / "bericht.txt"));
    viewers_gone.open();
    ASSERT_TRUE(wait_until([&] { return fs::exists(downloads() / "bericht.txt"); }));
    ended_by_itself = ends_by_itself(app);
  });
  viewers_gone.open();
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  EXPECT_TRUE(waited_for_the_download);
  EXPECT_TRUE(ended_by_itself);
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(entries(downloads()), std::set<std::string>{"bericht.txt"});
  EXPECT_EQ(read(downloads() / "bericht.txt"), data);
}

// Descriptors of this process (the application runs in it) open on the folder.
int descriptors_on(const fs::path& folder) {
  std::error_code ec;
  const fs::path target = fs::canonical(folder, ec);
  int count = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(e.path(), link_ec) == target) ++count;
  }
  return count;
}

// Whether someone holds a lock on the folder that an exclusive one would have to wait for.
bool folder_locked(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return locked;
}

bool part_files(std::size_t count) {
  std::size_t n = 0;
  for (const auto& name : entries(downloads())) n += name.ends_with(".part");
  return n == count;
}

// Several downloads into the folder at once hold one descriptor on it, and the lock that it
// carries; it goes with the last of them.
TEST(AppDownloads, DownloadsIntoOneFolderShareOneLock) {
  LoopbackServer server({{"/start.html", START_PAGE}});
  Gate finish;
  for (int n = 0; n < 4; ++n) {
    const std::string name = "held-" + std::to_string(n) + ".txt";
    server.set_responder("/" + name, [&, name](int socket) {
      LoopbackServer::send_all(socket, attachment(name, 2000) + body(1000));
      if (finish.wait(std::chrono::seconds(120))) LoopbackServer::send_all(socket, body(2000).substr(1000));
    });
  }
  one_instance(server);
  fs::create_directories(downloads());

  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for(app, INSTANCE, "document.title === 'start'"));
    EXPECT_EQ(descriptors_on(downloads()), 0);
    eval(app, INSTANCE,
         "for (let n = 0; n < 4; n++) {"
         "  const frame = document.createElement('iframe');"
         "  frame.src = '/held-' + n + '.txt';"
         "  document.body.appendChild(frame);"
         "} 0");
    ASSERT_TRUE(wait_until([] { return part_files(4); }));
    EXPECT_EQ(descriptors_on(downloads()), 1);
    EXPECT_TRUE(folder_locked(downloads()));
    finish.open();
    ASSERT_TRUE(wait_until([] { return entries(downloads()).size() == 4 && part_files(0); }));
    EXPECT_TRUE(wait_until([] { return descriptors_on(downloads()) == 0; }));
    EXPECT_FALSE(folder_locked(downloads()));
  });
  finish.open();
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(entries(downloads()),
            (std::set<std::string>{"held-0.txt", "held-1.txt", "held-2.txt", "held-3.txt"}));
}

// Another process that holds the download folder exclusively, as a start that removes leftovers
// does for a moment: `flock` from util-linux, until its input ends.
class FolderHolder {
 public:
  explicit FolderHolder(const fs::path& folder) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    std::string path = folder.string();
    char* argv[] = {const_cast<char*>("flock"), const_cast<char*>("--exclusive"), path.data(),
                    const_cast<char*>("cat"), nullptr};
    if (::posix_spawnp(&pid_, "flock", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    input_ = in[1];
  }
  ~FolderHolder() { release(); }
  void release() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

// While another process holds the folder, a download waits for its lock without holding up the
// loop: the loop goes on answering, the download writes nothing yet, and once the folder is free
// it takes the lock and runs to its end.
TEST(AppDownloads, DownloadWaitsForTheFolderLockWithoutBlockingTheLoop) {
  LoopbackServer server({{"/start.html", START_PAGE}});
  Gate finish;
  std::atomic<bool> headers_sent{false};
  server.set_responder("/wait.txt", [&](int socket) {
    LoopbackServer::send_all(socket, attachment("wait.txt", 2000) + body(1000));
    headers_sent = true;
    if (finish.wait(std::chrono::seconds(120))) LoopbackServer::send_all(socket, body(2000).substr(1000));
  });
  one_instance(server);
  fs::create_directories(downloads());
  FolderHolder holder(downloads());
  ASSERT_TRUE(wait_until([] { return folder_locked(downloads()); }));

  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for(app, INSTANCE, "document.title === 'start'"));
    eval(app, INSTANCE, "location.href = '/wait.txt'; 0");
    ASSERT_TRUE(wait_until([&] { return headers_sent && descriptors_on(downloads()) == 1; }))
        << "no download waits for the folder";
    for (int turn = 0; turn < 20; ++turn) {
      auto answered = std::make_shared<std::atomic<bool>>(false);
      ASSERT_TRUE(app.run_on_main_thread([answered] { *answered = true; }).ok());
      ASSERT_TRUE(wait_until([&] { return answered->load(); })) << "the loop stood still";
    }
    EXPECT_TRUE(part_files(0));  // it waits, and has not gone on without the lock

    holder.release();
    ASSERT_TRUE(wait_until([] { return part_files(1); }));
    EXPECT_TRUE(folder_locked(downloads()));
    EXPECT_EQ(descriptors_on(downloads()), 1);
    finish.open();
    ASSERT_TRUE(wait_until([] { return fs::exists(downloads() / "wait.txt"); }));
    EXPECT_TRUE(wait_until([] { return descriptors_on(downloads()) == 0; }));
  });
  finish.open();
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  EXPECT_TRUE(read(downloads() / "wait.txt") == body(2000));
}

TEST(AppDownloads, NamesTooLongForTheFileSystemAreShortenedAndStillNumbered) {
  const std::string data = body(5000);
  std::string stem;
  for (int i = 0; i < 130; ++i) stem += "\xD0\x96";  // 260 bytes of Cyrillic
  LoopbackServer server({{"/start.html", START_PAGE}, {"/lang.txt", data}});
  server.set_headers("/lang.txt", "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"" +
                                      stem + ".txt\"\r\n");
  one_instance(server);
  // Cut at a character boundary, the extension kept, room left for " (999)".
  const std::string fitted = stem.substr(0, 244) + ".txt";
  const std::string numbered = stem.substr(0, 244) + " (1).txt";

  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for(app, INSTANCE, "document.title === 'start'"));
    for (const std::string& expected : {fitted, numbered}) {
      eval(app, INSTANCE, "location.href = '/lang.txt'; 0");
      ASSERT_TRUE(wait_until([&] { return fs::exists(downloads() / expected); }));
      EXPECT_EQ(read(downloads() / expected), data);
    }
  });
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(entries(downloads()), (std::set<std::string>{fitted, numbered}));
}

}  // namespace
}  // namespace velmora::test
