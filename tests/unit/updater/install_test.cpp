// Downloading, verifying and installing packages into a real installation folder, and every
// way an installation is refused with the folder left as it was.
#include "platform/updater/install.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <thread>

#include "fixture.h"

namespace velmora::platform::updater {
namespace {

namespace fs = std::filesystem;

// An installation folder as `cmake --install` leaves it, or a package tree of a version.
void make_tree(const fs::path& root, const std::string& version, bool marker = true) {
  test::write_file(root / "bin/velmora", "#!/bin/sh\necho " + version + "\n");
  fs::permissions(root / "bin/velmora", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
  test::write_file(root / "share/velmora/version", version);
  if (marker) test::write_file(root / kInstallationMarker, "Velmora\n");
  if (version == "0.4.4") {
    test::write_file(root / "lib/old-only", "old");
  } else {
    test::write_file(root / "share/velmora/new-only", "new");
    fs::create_symlink("velmora", root / "bin/velmora-link");
    fs::create_hard_link(root / "share/velmora/version", root / "share/velmora/version-too");
  }
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
}

class InstallTest : public UpdaterTest {
 protected:
  void SetUp() override {
    UpdaterTest::SetUp();
    static int n = 0;
    case_ = work() / ("case-" + std::to_string(n++));
    prefix_ = case_ / "installs" / "velmora";
    make_tree(prefix_, "0.4.4");
    make_tree(case_ / "src" / "velmora-0.5.0", "0.5.0");
    package_ = case_ / "velmora-0.5.0.tar.gz";
    test::make_package(case_ / "src" / "velmora-0.5.0", package_);
  }

  // An update for the package at `file`, served at a path of its own.
  Update offer(const fs::path& file, const std::string& signature, const std::string& version = "0.5.0") {
    std::string path = "/download/" + case_.filename().string() + "/" + file.filename().string();
    server().route_file(path, 200, file);
    return Update{version, "0.4.4", server().url(path), signature};
  }

  // Nothing of the update is left beside the installation folder.
  std::vector<std::string> beside() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(prefix_.parent_path())) names.push_back(e.path().filename().string());
    return names;
  }

  fs::path case_, prefix_, package_;
};

const std::vector<std::string> kOnlyTheInstallation = {"velmora"};

TEST_F(InstallTest, InstallsSignedPackages) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    fs::remove_all(prefix_);
    make_tree(prefix_, "0.4.4");
    server().clear_requests();
    auto update = offer(package_, test::sign(key(), package_, "timestamp:1\tfile:p.tar.gz\tversion:0.5.0", legacy));
    auto failure = download_and_install(config(prefix_), update);
    ASSERT_FALSE(failure) << failure->message;
    EXPECT_EQ(test::snapshot(prefix_), test::snapshot(case_ / "src" / "velmora-0.5.0"));
    EXPECT_EQ(beside(), kOnlyTheInstallation);
    struct stat st;
    ASSERT_EQ(stat(prefix_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_NE(fs::status(prefix_ / "bin/velmora").permissions() & fs::perms::owner_exec, fs::perms::none);
    auto requests = server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].accept, "application/octet-stream");
    EXPECT_EQ(requests[0].user_agent, "velmora-updater/0.4.4");
  }
}

TEST_F(InstallTest, ATrustedCommentWithoutVersionIsAccepted) {
  auto failure = download_and_install(config(prefix_), offer(package_, test::sign(key(), package_, "timestamp:1")));
  ASSERT_FALSE(failure) << failure->message;
  EXPECT_EQ(test::read_file(prefix_ / "share/velmora/version"), "0.5.0");
}

TEST_F(InstallTest, RefusedUpdatesLeaveTheInstallationAsItWas) {
  test::KeyPair other = test::make_key_pair(case_, "other");
  fs::path tampered = case_ / "tampered.tar.gz";
  std::string bytes = test::read_file(package_);
  bytes[bytes.size() / 2] ^= 0x01;
  test::write_file(tampered, bytes);

  auto package = [&](const char* name, nlohmann::json entries) {
    fs::path file = case_ / name;
    test::run("python3 " VELMORA_TEST_MAKE_TAR " " + test::shell_quote(file.string()) + " " +
              test::shell_quote(entries.dump()));
    return file;
  };
  const nlohmann::json program = {{"name", "velmora-0.5.0/bin/velmora"}, {"data", "#!/bin/sh\n"}, {"mode", 0755}};
  auto hostile = [&](const char* name, nlohmann::json entry) {
    return package(name, nlohmann::json::array({program, entry}));
  };
  fs::path dotdot = hostile("dotdot.tar.gz", {{"name", "velmora-0.5.0/../x"}, {"data", "x"}});
  fs::path etc = hostile("etc.tar.gz", {{"name", "velmora-0.5.0/etc"}, {"type", "symlink"}, {"target", "/etc"}});
  // Correctly signed, but what they would install cannot be started.
  const nlohmann::json version = {{"name", "velmora-0.5.0/share/velmora/version"}, {"data", "0.5.0"}};
  fs::path no_program = package("no-program.tar.gz", nlohmann::json::array({version}));
  fs::path not_executable = package(
      "not-executable.tar.gz",
      nlohmann::json::array({version, {{"name", "velmora-0.5.0/bin/velmora"}, {"data", "#!/bin/sh\n"}, {"mode", 0644}}}));
  fs::path a_folder = package(
      "a-folder.tar.gz", nlohmann::json::array({version, {{"name", "velmora-0.5.0/bin/velmora"}, {"type", "dir"}}}));
  fs::path dangling = package(
      "dangling.tar.gz",
      nlohmann::json::array({version, {{"name", "velmora-0.5.0/bin/velmora"}, {"type", "symlink"}, {"target", "gone"}}}));
  const std::string no_executable = "The update package holds no executable bin/velmora";

  struct Case {
    const char* what;
    Update update;
    std::string message;  // the whole message, or a part of it when it starts with "…"
  };
  const std::string signed_0_5_0 = test::sign(key(), package_, "timestamp:1\tversion:0.5.0");
  Update missing = offer(package_, signed_0_5_0);
  missing.download_url = server().url("/download/none.tar.gz");
  // The package itself, served without TLS: a redirect there is refused all the same.
  Update to_http = offer(package_, signed_0_5_0);
  const std::string moved = "/download/" + case_.filename().string() + "/moved.tar.gz";
  server().redirect(moved, 302, server().plain_url(to_http.download_url.substr(to_http.download_url.find("/download/"))));
  to_http.download_url = server().url(moved);
  const Case cases[] = {
      {"another key", offer(package_, test::sign(other, package_, "version:0.5.0")),
       "The signature was created with a different key than the one provided"},
      {"a tampered byte", offer(tampered, signed_0_5_0), "The signature verification failed"},
      {"signed for 0.5.1", offer(package_, test::sign(key(), package_, "timestamp:1\tversion:0.5.1")),
       "The update was signed for version 0.5.1 but the update endpoint announced version 0.5.0. The endpoint "
       "response may have been tampered with to force installing a different release."},
      {"signed for v0.5.0+b", offer(package_, test::sign(key(), package_, "version:v0.5.0+b")),
       "…signed for version 0.5.0+b but the update endpoint announced version 0.5.0."},
      {"an entry ../x", offer(dotdot, test::sign(key(), dotdot, "version:0.5.0")),
       "…\"velmora-0.5.0/../x\" was refused"},
      {"a link to /etc", offer(etc, test::sign(key(), etc, "version:0.5.0")), "…\"velmora-0.5.0/etc\" was refused"},
      {"a download that answers 404", missing, "Download request failed with status: 404 Not Found"},
      {"a download redirected to http", to_http, "…): the redirect to http://127.0.0.1:"},
      {"a signature that is not base64", offer(package_, "not base64!"), "…\"not base64!\""},
      {"no bin/velmora", offer(no_program, test::sign(key(), no_program, "version:0.5.0")), no_executable},
      {"bin/velmora not executable", offer(not_executable, test::sign(key(), not_executable, "version:0.5.0")),
       no_executable},
      {"bin/velmora a folder", offer(a_folder, test::sign(key(), a_folder, "version:0.5.0")), no_executable},
      {"bin/velmora a dangling link", offer(dangling, test::sign(key(), dangling, "version:0.5.0")), no_executable},
  };
  const auto before = test::snapshot(prefix_);
  for (const auto& c : cases) {
    auto failure = download_and_install(config(prefix_), c.update);
    ASSERT_TRUE(failure) << c.what;
    if (c.message.starts_with("…"))
      EXPECT_NE(failure->message.find(c.message.substr(3)), std::string::npos) << c.what << ": " << failure->message;
    else
      EXPECT_EQ(failure->message, c.message) << c.what;
    EXPECT_EQ(test::snapshot(prefix_), before) << c.what;
    EXPECT_EQ(beside(), kOnlyTheInstallation) << c.what;
    EXPECT_FALSE(fs::exists(case_ / "installs" / "x")) << c.what;
  }
}

TEST_F(InstallTest, ADownloadThatStallsFailsAndLeavesTheInstallation) {
  auto update = offer(package_, test::sign(key(), package_, "version:0.5.0"));
  const std::string path = "/download/" + case_.filename().string() + "/stalled.tar.gz";
  server().stall(path);
  update.download_url = server().url(path);
  auto settings = config(prefix_);
  settings.stall_timeout = std::chrono::seconds(2);
  const auto before = test::snapshot(prefix_);
  auto result = within_patience([settings, update] { return download_and_install(settings, update); });
  ASSERT_TRUE(result) << "the installation still waited for the package after 120 s";
  const auto& failure = *result;
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->message.starts_with("error sending request for url (" + update.download_url + "): "))
      << failure->message;
  EXPECT_EQ(test::snapshot(prefix_), before);
  EXPECT_EQ(beside(), kOnlyTheInstallation);
}

TEST_F(InstallTest, OnlyAFolderWithTheMarkerIsReplaced) {
  fs::remove(prefix_ / kInstallationMarker);
  const auto before = test::snapshot(prefix_);
  auto update = offer(package_, test::sign(key(), package_, "version:0.5.0"));
  server().clear_requests();
  for (const fs::path& executable : {prefix_ / "bin/velmora", fs::path("velmora")}) {
    auto c = config();
    c.executable = executable;
    auto failure = download_and_install(c, update);
    ASSERT_TRUE(failure);
    const std::string folder = installation_folder(fs::weakly_canonical(executable)).string();
    EXPECT_EQ(failure->message, "The folder " + folder +
                                    " is not an installation of Velmora that can update itself. Update Velmora "
                                    "through the package that installed it.");
  }
  EXPECT_TRUE(server().requests().empty());
  EXPECT_EQ(test::snapshot(prefix_), before);
  EXPECT_EQ(beside(), kOnlyTheInstallation);
}

// A folder that the whole system or the user shares is never exchanged, whatever marker it
// holds: an update would take everything else in it along.
TEST_F(InstallTest, SystemFoldersAndTheHomeFolderAreNeverReplaced) {
  const fs::path home = case_ / "home";
  make_tree(home, "0.4.4");  // a complete installation with its marker, right in the home folder
  test::write_file(home / ".bashrc", "# the user's\n");
  fs::create_directory_symlink("/usr", case_ / "system");
  struct HomeFor {
    std::optional<std::string> saved;
    explicit HomeFor(const fs::path& home) {
      if (const char* now = std::getenv("HOME")) saved = now;
      setenv("HOME", home.c_str(), 1);
    }
    ~HomeFor() { saved ? setenv("HOME", saved->c_str(), 1) : unsetenv("HOME"); }
  } home_for(home);

  auto update = offer(package_, test::sign(key(), package_, "version:0.5.0"));
  server().clear_requests();
  const auto home_before = test::snapshot(home);
  const std::pair<fs::path, std::string> cases[] = {
      {home / "bin/velmora", home.string()},
      {"/usr/bin/velmora", "/usr"},
      {"/usr/local/bin/velmora", "/usr/local"},
      {"/opt/bin/velmora", "/opt"},
      {"/velmora-bin/velmora", "/"},
      {case_ / "system/bin/velmora", "/usr"},  // reached through a link
  };
  for (const auto& [executable, folder] : cases) {
    auto c = config();
    c.executable = executable;
    auto failure = download_and_install(c, update);
    ASSERT_TRUE(failure) << executable;
    EXPECT_EQ(failure->message, "The folder " + folder +
                                    " belongs to the whole system or to the user, not to Velmora alone, and is never "
                                    "replaced by an update. Update Velmora through the package that installed it.")
        << executable;
  }
  EXPECT_TRUE(server().requests().empty());
  EXPECT_EQ(test::snapshot(home), home_before);
  for (const auto& e : fs::directory_iterator(case_)) EXPECT_FALSE(e.path().filename().string().starts_with(".velmora"));
}

// Holds a lock on a folder as a running installation holds its working folders.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& folder) : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0 || flock(fd_, LOCK_EX | LOCK_NB) != 0) throw std::runtime_error("cannot lock " + folder.string());
  }
  ~FolderLock() { close(fd_); }

 private:
  int fd_;
};

TEST_F(InstallTest, TheStartRemovesWorkingFoldersThatNoInstallationHolds) {
  const fs::path parent = prefix_.parent_path();
  test::write_file(parent / ".velmora-update-AbC123/bin/velmora", "half unpacked");
  test::write_file(parent / ".velmora-previous-XyZ789/current_app/bin/velmora", "a whole old installation");
  fs::create_directories(parent / ".velmora-previous-Empty0");
  test::write_file(parent / ".velmora-update-Held01/bin/velmora", "being unpacked right now");
  // Not what an installation makes: a name of another length, one without the dot, a file, and
  // a link (whose target stays untouched).
  test::write_file(parent / ".velmora-update-Longer01/x", "keep");
  test::write_file(parent / "velmora-update-AbC123/x", "keep");
  test::write_file(parent / ".velmora-update-File01", "keep");
  test::write_file(case_ / "elsewhere/x", "keep");
  fs::create_directory_symlink(case_ / "elsewhere", parent / ".velmora-update-Link01");

  const std::vector<std::string> kept = {".velmora-update-File01", ".velmora-update-Held01", ".velmora-update-Link01",
                                         ".velmora-update-Longer01", "velmora", "velmora-update-AbC123"};
  auto all_beside = [&] {
    auto names = beside();
    std::sort(names.begin(), names.end());
    return names;
  };
  // A copy that runs from no installation folder of its own never looks.
  fs::remove(prefix_ / kInstallationMarker);
  remove_leftovers(config(prefix_));
  EXPECT_EQ(all_beside().size(), kept.size() + 3);
  test::write_file(prefix_ / kInstallationMarker, "Velmora\n");

  const auto installation = test::snapshot(prefix_);
  {
    FolderLock running(parent / ".velmora-update-Held01");
    remove_leftovers(config(prefix_));
    EXPECT_EQ(all_beside(), kept);
    EXPECT_EQ(test::read_file(parent / ".velmora-update-Held01/bin/velmora"), "being unpacked right now");
  }
  EXPECT_EQ(test::snapshot(prefix_), installation);
  EXPECT_EQ(test::read_file(case_ / "elsewhere/x"), "keep");
  // Once let go, it is a leftover like the others.
  remove_leftovers(config(prefix_));
  auto without = kept;
  std::erase(without, ".velmora-update-Held01");
  EXPECT_EQ(all_beside(), without);
}

TEST_F(InstallTest, TheExecutableIsFoundThroughALink) {
  fs::create_directories(case_ / "links");
  fs::create_symlink(prefix_ / "bin/velmora", case_ / "links/velmora");
  auto c = config();
  c.executable = case_ / "links/velmora";
  auto failure = download_and_install(c, offer(package_, test::sign(key(), package_, "version:0.5.0")));
  ASSERT_FALSE(failure) << failure->message;
  EXPECT_EQ(test::read_file(prefix_ / "share/velmora/version"), "0.5.0");
  EXPECT_TRUE(fs::is_symlink(case_ / "links/velmora"));
}

TEST_F(InstallTest, TwoInstallationsAtOnceRunOneAfterTheOther) {
  auto update = offer(package_, test::sign(key(), package_, "version:0.5.0"));
  std::optional<Failure> first, second;
  std::thread a([&] { first = download_and_install(config(prefix_), update); });
  std::thread b([&] { second = download_and_install(config(prefix_), update); });
  a.join();
  b.join();
  EXPECT_FALSE(first) << first->message;
  EXPECT_FALSE(second) << second->message;
  EXPECT_EQ(test::snapshot(prefix_), test::snapshot(case_ / "src" / "velmora-0.5.0"));
  EXPECT_EQ(beside(), kOnlyTheInstallation);
}

TEST_F(InstallTest, MovingAsideAndBackWhereTheExchangeIsMissing) {
  fs::path fresh = case_ / "installs" / "fresh", keep = case_ / "installs" / "keep";
  fs::create_directories(keep);
  make_tree(fresh, "0.5.0");
  bool denied = true;
  EXPECT_EQ(replace_by_moving(prefix_, fresh, keep, denied), std::nullopt);
  EXPECT_EQ(test::read_file(prefix_ / "share/velmora/version"), "0.5.0");
  EXPECT_EQ(test::read_file(keep / "current_app/share/velmora/version"), "0.4.4");

  // The new tree cannot be moved in: the old one goes back and the move's error is the message.
  fs::remove_all(keep / "current_app");
  const auto before = test::snapshot(prefix_);
  auto error = replace_by_moving(prefix_, case_ / "installs" / "gone", keep, denied);
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "failed to move " + (case_ / "installs" / "gone").string() + " to " + prefix_.string() +
                        ": No such file or directory");
  EXPECT_FALSE(denied);
  EXPECT_EQ(test::snapshot(prefix_), before);
  EXPECT_FALSE(fs::exists(keep / "current_app"));
}

}  // namespace
}  // namespace velmora::platform::updater
