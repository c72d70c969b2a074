// The restart after an installed update, in a real GTK loop: the loop ends by its normal exit
// path (the windows go), and the executable then replaces the process with a new start of
// itself. The test runs twice in one process: the first start asks for the restart, the second
// checks what the first noted.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "harness.h"

namespace velmora::shell::test {
namespace {

constexpr const char* kNote = "VELMORA_TEST_RESTART_NOTE";

TEST(GtkRestart, LeavesTheLoopThenStartsTheExecutableAgainInPlace) {
  if (const char* note = std::getenv(kNote)) {
    // The second start: the same process, after a normal end of the first start's loop.
    std::ifstream in(note);
    std::string pid, ended, windows;
    in >> pid >> ended >> windows;
    EXPECT_EQ(pid, std::to_string(::getpid()));
    EXPECT_EQ(ended, "loop-ended-ok");
    EXPECT_EQ(windows, "no-windows");
    ::unlink(note);
    return;
  }

  std::string note = (std::filesystem::temp_directory_path() / "velmora-restart-XXXXXX").string();
  int fd = ::mkstemp(note.data());
  ASSERT_GE(fd, 0);
  ::close(fd);

  Harness h;
  std::thread asker;
  h.setup = [&](const AppHandle& app) -> Result<void> {
    if (auto main = app.build_window({"main", "Velmora", {400, 300}, std::nullopt}); !main) return main.error();
    // As after an installation: from an update thread, while the loop runs.
    asker = std::thread([app] { app.restart(); });
    return {};
  };
  auto ran = h.run();
  asker.join();
  ASSERT_FALSE(h.timed_out());
  ASSERT_TRUE(ran.ok());
  AppHandle app = h.handle();
  {
    std::ofstream out(note);
    out << ::getpid() << " loop-ended-ok " << (app.get_window("main") ? "main-left" : "no-windows") << "\n";
  }
  ::setenv(kNote, note.c_str(), 1);
  gtk::restart_if_requested(*app.runtime());
  ::unlink(note.c_str());
  ADD_FAILURE() << "the restart did not replace the process";
}

}  // namespace
}  // namespace velmora::shell::test
