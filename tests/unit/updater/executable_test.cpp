// The running executable keeps the path it started from, also after another copy of the
// program has swapped the installation folder and removed the old one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string read_line(FILE* in) {
  char buffer[4096];
  if (fgets(buffer, sizeof buffer, in) == nullptr) return "";
  std::string line(buffer);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

TEST(RunningExecutable, IsThePathItStartedFromAfterItsFolderWasSwappedAway) {
  std::string pattern = (fs::temp_directory_path() / "velmora-exe-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  const fs::path installed = root / "velmora" / "bin" / "probe";
  fs::create_directories(installed.parent_path());
  fs::copy_file(VELMORA_TEST_EXECUTABLE_PROBE, installed);

  int to_child[2], from_child[2];
  ASSERT_EQ(pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(from_child, O_CLOEXEC), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(to_child[0], STDIN_FILENO);
    dup2(from_child[1], STDOUT_FILENO);
    execl(installed.c_str(), installed.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  FILE* out = fdopen(from_child[0], "r");
  EXPECT_EQ(read_line(out), installed.string());

  // The installation is swapped with a new one; the old tree, with the running file, is removed.
  fs::rename(root / "velmora", root / "old");
  fs::create_directories(installed.parent_path());
  fs::copy_file(VELMORA_TEST_EXECUTABLE_PROBE, installed);
  fs::remove_all(root / "old");
  ASSERT_EQ(write(to_child[1], "\n", 1), 1);
  close(to_child[1]);
  EXPECT_EQ(read_line(out), installed.string());
  fclose(out);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  fs::remove_all(root);
}

}  // namespace
