// Replacing an installation that the user may not replace: the tool runs as "nobody" beside a
// root-owned installation, and a stand-in for pkexec hands the privileged command to this
// (root) test process, as a polkit agent would after the password. Runs only as root.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fixture.h"

extern char** environ;

namespace velmora::platform::updater {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFakePkexec = R"sh(#!/bin/sh
# Stand-in for pkexec: hands its arguments to the test, which runs them as root.
here=$(dirname "$0")
printf '%s\0' "$@" > "$here/request.tmp" && mv "$here/request.tmp" "$here/request"
while [ ! -f "$here/done" ]; do sleep 0.02; done
cat "$here/stdout"
exit "$(cat "$here/done")"
)sh";

// Runs `args` with `env` (the test's own when empty); `out` gets standard output, and standard
// error too when `with_errors`.
int run_and_wait(const std::vector<std::string>& args, const std::vector<std::string>& env, std::string* out,
                 bool with_errors = false) {
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int pipefd[2];
  if (pipe(pipefd) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
  if (with_errors) posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.empty() ? environ : envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipefd[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(pipefd[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(pipefd[0]);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

class PrivilegedTest : public UpdaterTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
    UpdaterTest::SetUp();
    std::string pattern = "/tmp/velmora-privileged-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern.data()));
    open_ = pattern;
    fs::permissions(open_, fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
    // A parent the user cannot write to, with a name no shell may ever see unquoted.
    parent_ = open_ / "in's $(touch pwned) dir";
    prefix_ = parent_ / "velmora";
    test::write_file(prefix_ / "bin/velmora", "#!/bin/sh\necho 0.4.4\n");
    test::write_file(prefix_ / kInstallationMarker, "Velmora\n");
    test::write_file(prefix_ / "share/velmora/version", "0.4.4");
    test::write_record(prefix_);
    fs::path src = open_ / "src" / "velmora-0.5.0";
    test::write_file(src / "bin/velmora", "#!/bin/sh\necho 0.5.0\n");
    fs::permissions(src / "bin/velmora", fs::perms::owner_exec, fs::perm_options::add);
    test::write_file(src / kInstallationMarker, "Velmora\n");
    test::write_file(src / "share/velmora/version", "0.5.0");
    test::make_package(src, open_ / "p.tar.gz");
    test::write_file(open_ / "key.b64", key().public_base64());
    test::write_file(open_ / "sig.b64", test::sign(key(), open_ / "p.tar.gz", "version:0.5.0"));
    server().route_file("/privileged.tar.gz", 200, open_ / "p.tar.gz");
    fs::copy_file(server().ca_file(), open_ / "ca.pem");
    fs::copy_file(VELMORA_TEST_INSTALL_TOOL, open_ / "tool");
    // The temporary folder, where the package is unpacked on this way, is reached through a
    // link, as where /home links elsewhere.
    fs::create_directory_symlink("/tmp", open_ / "tmp");
    fs::create_directory(open_ / "agent");
    test::write_file(open_ / "agent/pkexec", kFakePkexec);
    // Everything readable by "nobody"; only the agent's folder writable, for its requests.
    run_and_wait({"/bin/chmod", "-R", "a+rX", open_.string()}, {}, nullptr);
    fs::permissions(open_ / "agent", fs::perms::all);
    fs::permissions(open_ / "agent/pkexec", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                fs::perms::others_read | fs::perms::others_exec);
  }
  void TearDown() override {
    if (!open_.empty()) fs::remove_all(open_);
  }

  // Runs the installation as "nobody" with `path` as its PATH.
  int install_as_nobody(const std::string& path, std::string* output = nullptr) {
    return run_and_wait({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                         (open_ / "tool").string(), (open_ / "key.b64").string(), (prefix_ / "bin/velmora").string(),
                         server().url("/privileged.tar.gz"), (open_ / "sig.b64").string(), "0.5.0"},
                        {"PATH=" + path, "TMPDIR=" + (open_ / "tmp").string(), "SSL_CERT_FILE=" + (open_ / "ca.pem").string()},
                        output, true);
  }

  fs::path open_, parent_, prefix_;
};

// Plays the agent once: waits for the stand-in's request, runs it as root, answers.
std::vector<std::string> serve_one_request(const fs::path& agent) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(agent / "request")) {
    if (std::chrono::steady_clock::now() > deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polling for the request file
  }
  std::string raw = test::read_file(agent / "request");
  std::vector<std::string> args;
  for (std::size_t at = 0; at < raw.size();) {
    auto end = raw.find('\0', at);
    args.push_back(raw.substr(at, end - at));
    at = end + 1;
  }
  std::string out;
  int status = run_and_wait(args, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, &out);
  test::write_file(agent / "stdout", out);
  test::write_file(agent / "done", std::to_string(status));
  return args;
}

TEST_F(PrivilegedTest, TheReplacementRunsAsRootWithThePathsAsArguments) {
  std::vector<std::string> request;
  std::thread agent([&] { request = serve_one_request(open_ / "agent"); });
  int status = install_as_nobody((open_ / "agent").string() + ":/usr/bin:/bin");
  agent.join();
  EXPECT_EQ(status, 0);
  ASSERT_GE(request.size(), 6u);
  EXPECT_EQ(request[0], "/bin/sh");
  EXPECT_EQ(request[1], "-c");
  EXPECT_EQ(request.back(), prefix_.string());  // the folder is an argument of its own
  EXPECT_EQ(test::read_file(prefix_ / "share/velmora/version"), "0.5.0");
  struct stat st;
  ASSERT_EQ(stat((prefix_ / "bin/velmora").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);  // root's files, not the user's
  EXPECT_FALSE(fs::exists(open_ / "agent/pwned"));
  EXPECT_FALSE(fs::exists(parent_ / "pwned"));
  for (const auto& e : fs::directory_iterator(parent_)) EXPECT_EQ(e.path().filename(), "velmora");
}

TEST_F(PrivilegedTest, WithoutPkexecTheNewAppIsNotMovedIntoPlace) {
  std::string output;
  EXPECT_EQ(install_as_nobody("/nonexistent", &output), 1);
  EXPECT_EQ(output, "Failed to move the new app into place\n");
  EXPECT_EQ(test::read_file(prefix_ / "share/velmora/version"), "0.4.4");
  for (const auto& e : fs::directory_iterator(parent_)) EXPECT_EQ(e.path().filename(), "velmora");
}

}  // namespace
}  // namespace velmora::platform::updater
