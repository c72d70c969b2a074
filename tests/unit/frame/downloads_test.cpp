// Where downloads go: free names in the download folder, what the two hooks change, and the
// viewer closing itself after a download.

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "fixture.h"
#include "frame/downloads.h"
#include "frame/viewer.h"

namespace velmora::frame {
namespace {

namespace fs = std::filesystem;
using testing::FrameFixture;
using testing::TempDir;

void touch(const fs::path& path) { std::ofstream(path) << "taken"; }

struct UniquePathCase {
  std::string name;
  std::vector<std::string> taken;  // a trailing "/" makes a directory
  std::optional<std::string> expected;
};

TEST(UniqueDownloadPath, NumbersTheNameUntilOneIsFree) {
  const std::vector<UniquePathCase> cases = {
      {"report.pdf", {}, "report.pdf"},
      {"report.pdf", {"report.pdf"}, "report (1).pdf"},
      {"report.pdf", {"report.pdf", "report (1).pdf"}, "report (2).pdf"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (1).gz"},
      {".profile", {".profile"}, ".profile (1)"},
      {"README", {"README"}, "README (1)"},
      {"notes.", {"notes."}, "notes (1)."},
      {"a.b", {"a.b/", "a (1).b/"}, "a (2).b"},  // directories count as taken
      {"gap.txt", {"gap.txt", "gap (2).txt"}, "gap (1).txt"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& t : c.taken) t.ends_with('/') ? (void)fs::create_directory(dir.path() / t) : touch(dir.path() / t);
    auto path = unique_download_path(dir.path(), c.name);
    ASSERT_TRUE(path.has_value()) << c.name;
    EXPECT_EQ(*path, dir.path() / *c.expected) << c.name;
  }
}

TEST(UniqueDownloadPath, FollowsLinksAndGivesUpAfterTheLimit) {
  TempDir dir;
  // A link to an existing file is taken; a dangling one is free by this check.
  touch(dir.path() / "target");
  fs::create_symlink(dir.path() / "target", dir.path() / "linked.txt");
  EXPECT_EQ(unique_download_path(dir.path(), "linked.txt"), dir.path() / "linked (1).txt");
  fs::create_symlink(dir.path() / "missing", dir.path() / "dangling.txt");
  EXPECT_EQ(unique_download_path(dir.path(), "dangling.txt"), dir.path() / "dangling.txt");

  touch(dir.path() / "full.txt");
  for (unsigned n = 1; n <= DUPLICATE_NAME_LIMIT; ++n) touch(dir.path() / ("full (" + std::to_string(n) + ").txt"));
  EXPECT_EQ(unique_download_path(dir.path(), "full.txt"), std::nullopt);
  fs::remove(dir.path() / "full (999).txt");
  EXPECT_EQ(unique_download_path(dir.path(), "full.txt"), dir.path() / "full (999).txt");
}

struct DownloadTest : ::testing::Test, FrameFixture {
  TempDir downloads;
  DownloadTest() { shell->set_download_dir(downloads.path()); }

  shell::DownloadEvent requested(fs::path proposed) {
    shell::DownloadEvent event;
    event.kind = shell::DownloadEvent::Kind::Requested;
    event.url = "https://x.de/f";
    event.destination = std::move(proposed);
    return event;
  }
  shell::Webview webview(const std::string& label) { return shell::Webview(shell, label); }
};

TEST_F(DownloadTest, InstanceDownloadsGetAFreeNameInTheDownloadFolder) {
  InstanceDownloadHandler hook{app()};
  touch(downloads.path() / "report.pdf");
  struct Case {
    fs::path proposed;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {"/elsewhere/report.pdf", downloads.path() / "report (1).pdf"},
      {"/elsewhere/new.txt", downloads.path() / "new.txt"},
      {"/elsewhere/dir/", downloads.path() / "dir"},
      {std::string("/elsewhere/bad\xff.txt"), downloads.path() / "bad\xEF\xBF\xBD.txt"},
      // No last component: the proposal stands.
      {"/", "/"},
      {"/elsewhere/..", "/elsewhere/.."},
  };
  for (const auto& c : cases) {
    auto event = requested(c.proposed);
    EXPECT_TRUE(hook(webview("inst-a"), event)) << c.proposed;
    EXPECT_EQ(event.destination, c.expected) << c.proposed;
  }

  shell::DownloadEvent finished;
  finished.kind = shell::DownloadEvent::Kind::Finished;
  finished.destination = "/untouched";
  EXPECT_TRUE(hook(webview("inst-a"), finished));
  EXPECT_EQ(finished.destination, "/untouched");

  // Without a download folder the shell's proposal stands.
  shell->set_download_dir(std::nullopt);
  auto event = requested("/proposed/report.pdf");
  EXPECT_TRUE(hook(webview("inst-a"), event));
  EXPECT_EQ(event.destination, "/proposed/report.pdf");
}

TEST_F(DownloadTest, EveryNameTakenCancelsTheDownload) {
  touch(downloads.path() / "full.txt");
  for (unsigned n = 1; n <= DUPLICATE_NAME_LIMIT; ++n)
    touch(downloads.path() / ("full (" + std::to_string(n) + ").txt"));
  auto event = requested("/x/full.txt");
  EXPECT_FALSE(InstanceDownloadHandler{app()}(webview("inst-a"), event));
  EXPECT_EQ(event.destination, "/x/full.txt");
}

TEST_F(DownloadTest, ViewerClosesOnceAboutAfterTheDelayOfItsFirstDownload) {
  open_viewer(app(), "https://x.de/datei");
  ASSERT_TRUE(shell->window("viewer-0").has_value());
  auto options = shell->webview("viewer-0")->options;
  ASSERT_TRUE(options.on_download);

  shell::DownloadEvent finished;
  finished.kind = shell::DownloadEvent::Kind::Finished;
  EXPECT_TRUE(options.on_download(webview("viewer-0"), finished));  // starts no close thread

  const auto start = std::chrono::steady_clock::now();
  auto first = requested("/x/a.pdf");
  auto second = requested("/x/a.pdf");
  EXPECT_TRUE(options.on_download(webview("viewer-0"), first));
  touch(first.destination);  // as if the first download had been saved
  EXPECT_TRUE(options.on_download(webview("viewer-0"), second));
  EXPECT_EQ(first.destination, downloads.path() / "a.pdf");
  EXPECT_EQ(second.destination, downloads.path() / "a (1).pdf");
  EXPECT_TRUE(shell->window("viewer-0").has_value());

  const auto deadline = start + std::chrono::seconds(60);
  while (shell->window("viewer-0") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(shell->window("viewer-0").has_value());
  EXPECT_GE(elapsed, VIEWER_CLOSE_DELAY);
  // The second thread finds no window. Each close thread holds the hook's shared flag until
  // it ends; with the window gone, the test's copy of the hook is its only other holder.
  const auto* hook = options.on_download.target<ViewerDownloadHandler>();
  ASSERT_NE(hook, nullptr);
  while (hook->closing.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(hook->closing.use_count(), 1) << "a close thread is still running";
  int closes = 0;
  for (const auto& line : shell->log()) closes += line == "close_window viewer-0";
  EXPECT_EQ(closes, 1);
}

// No further process or thread may start: the limit of zero holds for every user but root,
// so a process of root's becomes nobody first.
void forbid_new_threads() {
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_NPROC, &none);
  if (::getuid() == 0 && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
    std::_Exit(2);
}

TEST_F(DownloadTest, ViewerThatCannotStartItsCloseThreadEndsTheProcess) {
  open_viewer(app(), "https://x.de/datei");
  auto hook = shell->webview("viewer-0")->options.on_download;
  auto event = requested("/x/a.pdf");
  auto view = webview("viewer-0");
  EXPECT_EXIT(
      {
        forbid_new_threads();
        hook(view, event);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(101), "failed to spawn thread");
}

}  // namespace
}  // namespace velmora::frame
