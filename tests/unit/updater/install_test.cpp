// Downloading, verifying and installing packages into a real installation folder, and every
// way an installation is refused with the folder left as it was.
#include "platform/updater/install.h"
#include "platform/updater/workspace.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "fixture.h"

namespace velmora::platform::updater {
namespace {

namespace fs = std::filesystem;

// An installation folder as `cmake --install` leaves it, or a package tree of a version.
void make_tree(const fs::path& root, const std::string& version, bool marker = true) {
  // The program is a shell script that prints its own version, so the old and the new tree differ
  // in the bytes of bin/velmora as well as in the version file.
  test::write_file(root / "bin/velmora", "#!/bin/sh\necho " + version + "\n");
  // Mode 0755 makes bin/velmora executable; the refused-package cases show that a package without
  // an executable bin/velmora is never installed, so the new tree needs this bit too.
  fs::permissions(root / "bin/velmora", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
  test::write_file(root / "share/velmora/version", version);
  // With the marker and the record left out, the tree is one that the refusal for folders that
  // cannot update themselves would name.
  if (marker) test::write_file(root / kInstallationMarker, "Velmora\n");
  // Only the 0.4.4 tree has lib/old-only, and only other versions have new-only and the two links,
  // so a snapshot after an update shows both that old files went and that links and hard links
  // came through unpacking.
  if (version == "0.4.4") {
    test::write_file(root / "lib/old-only", "old");
  } else {
    test::write_file(root / "share/velmora/new-only", "new");
    // The target is relative, so the link resolves to bin/velmora in the same folder wherever the
    // tree is moved.
    fs::create_symlink("velmora", root / "bin/velmora-link");
    fs::create_hard_link(root / "share/velmora/version", root / "share/velmora/version-too");
  }
  // The record is written after every file above exists; the tests that spoil it or plant unnamed
  // files show that the updater judges the folder by this record.
  if (marker) test::write_record(root);
  // The folder's own mode is set explicitly, because InstallsSignedPackages expects exactly 0755
  // on the installed folder and a created folder's mode depends on the umask.
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
}

// Gives each test an old 0.4.4 installation, a 0.5.0 source tree and its package, all inside a
// case folder of its own under the suite's shared work folder.
class InstallTest : public UpdaterTest {
 protected:
  void SetUp() override {
    UpdaterTest::SetUp();
    // The work folder and the server outlive single tests, so a counter across all tests of the
    // process names the case folders case-0, case-1 and so on, and no test sees another's files.
    static int n = 0;
    case_ = work() / ("case-" + std::to_string(n++));
    // The installation sits alone in "installs", so whatever beside() finds there besides
    // "velmora" was put there by the updater.
    prefix_ = case_ / "installs" / "velmora";
    make_tree(prefix_, "0.4.4");
    // The source folder's name velmora-0.5.0 is also the top folder inside the package, as the
    // entry names of the hand-made packages below show.
    make_tree(case_ / "src" / "velmora-0.5.0", "0.5.0");
    package_ = case_ / "velmora-0.5.0.tar.gz";
    // Packed once per test; tests that need a different package build their own from this source
    // or from JSON entries.
    test::make_package(case_ / "src" / "velmora-0.5.0", package_);
  }

  // An update for the package at `file`, served at a path of its own.
  Update offer(const fs::path& file, const std::string& signature, const std::string& version = "0.5.0") {
    // The route holds the case folder's name and the file's name, so routes left on the shared
    // server by earlier tests never answer for this one.
    std::string path = "/download/" + case_.filename().string() + "/" + file.filename().string();
    server().route_file(path, 200, file);
    // The announced version comes first and the current version matches config()'s 0.4.4; the
    // signature is passed in as text, so a test can offer one that is not even base64.
    return Update{version, "0.4.4", server().url(path), signature};
  }

  // Nothing of the update is left beside the installation folder.
  std::vector<std::string> beside() const {
    // The names come in directory order, unsorted; comparing with the one-element
    // kOnlyTheInstallation needs no order, and callers that expect more names sort them.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(prefix_.parent_path())) names.push_back(e.path().filename().string());
    return names;
  }

  fs::path case_, prefix_, package_;
};

// What beside() must return after any installation, successful or refused: the installation folder
// and nothing else.
const std::vector<std::string> kOnlyTheInstallation = {"velmora"};

TEST_F(InstallTest, InstallsSignedPackages) {
  // Each round signs in one of the two signature modes; the installation is rebuilt first because
  // the previous round already replaced it with 0.5.0.
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    fs::remove_all(prefix_);
    make_tree(prefix_, "0.4.4");
    // Cleared per round so that the request count below sees only this round's download.
    server().clear_requests();
    // The trusted comment carries tab-separated timestamp, file and version fields; the version
    // 0.5.0 agrees with the offer.
    auto update = offer(package_, test::sign(key(), package_, "timestamp:1\tfile:p.tar.gz\tversion:0.5.0", legacy));
    auto failure = download_and_install(config(prefix_), update);
    ASSERT_FALSE(failure) << failure->message;
    // Equal snapshots mean the installed folder now matches the package tree, so lib/old-only is
    // gone and new-only and both links are present.
    EXPECT_EQ(test::snapshot(prefix_), test::snapshot(case_ / "src" / "velmora-0.5.0"));
    EXPECT_EQ(beside(), kOnlyTheInstallation);
    struct stat st;
    ASSERT_EQ(stat(prefix_.c_str(), &st), 0);
    // The 07777 mask keeps the permission bits together with setuid, setgid and sticky, and drops
    // the file-type bits of st_mode.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_NE(fs::status(prefix_ / "bin/velmora").permissions() & fs::perms::owner_exec, fs::perms::none);
    auto requests = server().requests();
    // Exactly one request: the package is fetched once per installation, with the Accept and
    // User-Agent headers checked below.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].accept, "application/octet-stream");
    // The user agent carries config()'s current version, 0.4.4.
    EXPECT_EQ(requests[0].user_agent, "velmora-updater/0.4.4");
  }
}

// A trusted comment without a version field is installed; only a comment that names a version is
// compared with the announced one.
TEST_F(InstallTest, ATrustedCommentWithoutVersionIsAccepted) {
  auto failure = download_and_install(config(prefix_), offer(package_, test::sign(key(), package_, "timestamp:1")));
  ASSERT_FALSE(failure) << failure->message;
  EXPECT_EQ(test::read_file(prefix_ / "share/velmora/version"), "0.5.0");
}

TEST_F(InstallTest, RefusedUpdatesLeaveTheInstallationAsItWas) {
  // A second key pair made in the case folder; a signature from it must fail with the
  // different-key message.
  test::KeyPair other = test::make_key_pair(case_, "other");
  fs::path tampered = case_ / "tampered.tar.gz";
  std::string bytes = test::read_file(package_);
  // Flipping the lowest bit of the middle byte keeps the size the same, so only the signature
  // check can notice the change.
  bytes[bytes.size() / 2] ^= 0x01;
  test::write_file(tampered, bytes);

  // Builds a tar.gz from a JSON list of entries with the Python helper; both arguments are
  // shell-quoted because the JSON holds quotes and spaces.
  auto package = [&](const char* name, nlohmann::json entries) {
    fs::path file = case_ / name;
    test::run("python3 " VELMORA_TEST_MAKE_TAR " " + test::shell_quote(file.string()) + " " +
              test::shell_quote(entries.dump()));
    return file;
  };
  // A valid executable program goes into each hostile package, so that the package can only be
  // refused for its second entry.
  const nlohmann::json program = {{"name", "velmora-0.5.0/bin/velmora"}, {"data", "#!/bin/sh\n"}, {"mode", 0755}};
  auto hostile = [&](const char* name, nlohmann::json entry) {
    return package(name, nlohmann::json::array({program, entry}));
  };
  // An entry whose name climbs out of the top folder with "..".
  fs::path dotdot = hostile("dotdot.tar.gz", {{"name", "velmora-0.5.0/../x"}, {"data", "x"}});
  // A symlink entry that points at /etc from inside the package's top folder.
  fs::path etc = hostile("etc.tar.gz", {{"name", "velmora-0.5.0/etc"}, {"type", "symlink"}, {"target", "/etc"}});
  // Correctly signed, but what they would install cannot be started.
  const nlohmann::json version = {{"name", "velmora-0.5.0/share/velmora/version"}, {"data", "0.5.0"}};
  // The next four packages are well signed, but bin/velmora is missing, has mode 0644, is a folder
  // or is a link to nothing; all four give the same message.
  fs::path no_program = package("no-program.tar.gz", nlohmann::json::array({version}));
  fs::path not_executable = package(
      "not-executable.tar.gz",
      nlohmann::json::array({version, {{"name", "velmora-0.5.0/bin/velmora"}, {"data", "#!/bin/sh\n"}, {"mode", 0644}}}));
  fs::path a_folder = package(
      "a-folder.tar.gz", nlohmann::json::array({version, {{"name", "velmora-0.5.0/bin/velmora"}, {"type", "dir"}}}));
  fs::path dangling = package(
      "dangling.tar.gz",
      nlohmann::json::array({version, {{"name", "velmora-0.5.0/bin/velmora"}, {"type", "symlink"}, {"target", "gone"}}}));
  // One message for four different ways the program cannot be started.
  const std::string no_executable = "The update package holds no executable bin/velmora";

  struct Case {
    const char* what;
    Update update;
    std::string message;  // the whole message, or a part of it when it starts with "…"
  };
  // One signature serves every case that offers the untouched package: the tampered file, the 404
  // and the redirect.
  const std::string signed_0_5_0 = test::sign(key(), package_, "timestamp:1\tversion:0.5.0");
  Update missing = offer(package_, signed_0_5_0);
  // The URL is swapped for a path no route answers, so the server replies 404.
  missing.download_url = server().url("/download/none.tar.gz");
  // The package itself, served without TLS: a redirect there is refused all the same.
  Update to_http = offer(package_, signed_0_5_0);
  const std::string moved = "/download/" + case_.filename().string() + "/moved.tar.gz";
  // The substr keeps the path from "/download/" on, e.g. "…/download/case-3/velmora-0.5.0.tar.gz"
  // gives "/download/case-3/velmora-0.5.0.tar.gz", and the 302 sends the client to that same path
  // on the server's plain-HTTP address.
  server().redirect(moved, 302, server().plain_url(to_http.download_url.substr(to_http.download_url.find("/download/"))));
  to_http.download_url = server().url(moved);
  // Each case gives its name for failure output, the update offered and the expected message.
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
  // Taken once: every case must leave the installation exactly as it was, or the following cases
  // would be checked against a changed tree.
  const auto before = test::snapshot(prefix_);
  for (const auto& c : cases) {
    auto failure = download_and_install(config(prefix_), c.update);
    ASSERT_TRUE(failure) << c.what;
    // "…" is three bytes in UTF-8, so substr(3) strips exactly that character and leaves the part
    // to search for.
    if (c.message.starts_with("…"))
      EXPECT_NE(failure->message.find(c.message.substr(3)), std::string::npos) << c.what << ": " << failure->message;
    else
      EXPECT_EQ(failure->message, c.message) << c.what;
    // Beside the snapshot check, nothing may be left next to the installation, and the ../x entry
    // must not have written an "x" beside the installs folder.
    EXPECT_EQ(test::snapshot(prefix_), before) << c.what;
    EXPECT_EQ(beside(), kOnlyTheInstallation) << c.what;
    EXPECT_FALSE(fs::exists(case_ / "installs" / "x")) << c.what;
  }
}

// A download that never finishes must end in a failure through the configured stall timeout, not
// hang the installation.
TEST_F(InstallTest, ADownloadThatStallsFailsAndLeavesTheInstallation) {
  auto update = offer(package_, test::sign(key(), package_, "version:0.5.0"));
  const std::string path = "/download/" + case_.filename().string() + "/stalled.tar.gz";
  // Requests to this path are accepted but no answer is sent.
  server().stall(path);
  update.download_url = server().url(path);
  auto settings = config(prefix_);
  // A 2-second stall timeout against within_patience's 120 seconds: a failure within that wait
  // comes from the timeout, not from the test's patience.
  settings.stall_timeout = std::chrono::seconds(2);
  const auto before = test::snapshot(prefix_);
  // The lambda captures copies of settings and update, because if the job never returns, its
  // detached thread outlives this test's locals.
  auto result = within_patience([settings, update] { return download_and_install(settings, update); });
  ASSERT_TRUE(result) << "the installation still waited for the package after 120 s";
  const auto& failure = *result;
  ASSERT_TRUE(failure);
  // The message starts with the URL in parentheses, and the reason after the colon is left open.
  EXPECT_TRUE(failure->message.starts_with("error sending request for url (" + update.download_url + "): "))
      << failure->message;
  EXPECT_EQ(test::snapshot(prefix_), before);
  EXPECT_EQ(beside(), kOnlyTheInstallation);
}

// Without the marker the folder is not treated as an installation that can update itself, even
// though it is otherwise complete.
TEST_F(InstallTest, OnlyAFolderWithTheMarkerIsReplaced) {
  fs::remove(prefix_ / kInstallationMarker);
  const auto before = test::snapshot(prefix_);
  auto update = offer(package_, test::sign(key(), package_, "version:0.5.0"));
  server().clear_requests();
  // Both an absolute path and a bare "velmora" are tried; weakly_canonical resolves the bare name
  // against the current directory, just as the expected folder is computed here.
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
  // No request reached the server: the refusal comes before any download.
  EXPECT_TRUE(server().requests().empty());
  EXPECT_EQ(test::snapshot(prefix_), before);
  EXPECT_EQ(beside(), kOnlyTheInstallation);
}

// Sets environment variables for one scope and puts back what was there.
class Environment {
 public:
  // Each variable's current value is saved first, as nullopt when it was unset, so that the
  // destructor can restore unset variables too.
  Environment(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
    for (const auto& [name, value] : values) {
      const char* now = std::getenv(name);
      saved_.emplace_back(name, now ? std::optional<std::string>(now) : std::nullopt);
      // A nullopt value unsets the variable instead of setting it to an empty string.
      value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }
  }
  ~Environment() {
    // Puts every saved value back, unsetting those that were unset before.
    for (const auto& [name, value] : saved_) value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The text after the folder's path in the refusal for system-wide and user-wide folders.
const std::string kNeverReplaced =
    " belongs to the whole system or to the user, not to Velmora alone, and is never replaced by an update. Update "
    "Velmora through the package that installed it.";

// A folder that the whole system or the user shares is never exchanged, whatever marker and
// record it holds: an update would take everything else in it along, now or once other
// programs put their files there.
TEST_F(InstallTest, SystemFoldersAndTheUsersFoldersAreNeverReplaced) {
  const fs::path home = case_ / "home";
  // A link to /usr in the case folder, for the case where the refused folder is reached through a
  // link and the message names /usr.
  fs::create_directory_symlink("/usr", case_ / "system");
  // The XDG folders lie under names other than the home defaults (the cache under "elsewhere"), so
  // each one is refused because its variable names it.
  const fs::path data = case_ / "xdg/data", conf = case_ / "xdg/config", cache = case_ / "elsewhere/cache",
                 state = case_ / "xdg-state/state";
  Environment env({{"HOME", home.string()},
                   {"XDG_DATA_HOME", data.string()},
                   {"XDG_CONFIG_HOME", conf.string()},
                   {"XDG_CACHE_HOME", cache.string()},
                   {"XDG_STATE_HOME", state.string()}});
  // Offered once and reused for every folder; the requests are cleared so the check at the end
  // sees only this test's.
  auto update = offer(package_, test::sign(key(), package_, "version:0.5.0"));
  server().clear_requests();
  // The user's folders, each in turn a complete installation with its marker and its record,
  // and nothing else: only the folder's place refuses it.
  const fs::path users[] = {home / ".local",  home / ".local/share", home / ".config", home / ".cache",
                            home / ".local/state", data, conf, cache, state, case_ / "xdg", case_ / "xdg-state"};
  for (const auto& folder : users) {
    // Everything made in the previous round is removed, so each folder under test holds a single
    // installation and the home folder holds nothing else.
    for (const auto& made : {home, case_ / "xdg", case_ / "xdg-state", case_ / "elsewhere"}) fs::remove_all(made);
    make_tree(folder, "0.4.4");
    const auto before = test::snapshot(folder);
    auto c = config();
    c.executable = folder / "bin/velmora";
    auto failure = download_and_install(c, update);
    ASSERT_TRUE(failure) << folder;
    EXPECT_EQ(failure->message, "The folder " + folder.string() + kNeverReplaced) << folder;
    EXPECT_EQ(test::snapshot(folder), before) << folder;
    // No working folder (named starting with ".velmora") was made beside the refused folder.
    for (const auto& e : fs::directory_iterator(folder.parent_path()))
      EXPECT_FALSE(e.path().filename().string().starts_with(".velmora")) << e.path();
  }
  // The expected folder is always two levels above the executable whatever the middle folder is
  // called, so /velmora-bin/velmora names "/".
  const std::pair<fs::path, std::string> cases[] = {
      {"/usr/bin/velmora", "/usr"},
      {"/usr/local/bin/velmora", "/usr/local"},
      {"/opt/bin/velmora", "/opt"},
      {"/velmora-bin/velmora", "/"},
      {"/usr/share/bin/velmora", "/usr/share"},
      {"/etc/bin/velmora", "/etc"},  // holds the system's default XDG config folder
      {case_ / "system/bin/velmora", "/usr"},  // reached through a link
  };
  // These places get no marker or record, yet the message is the never-replaced one and not the
  // one for a missing marker, so the place is judged first.
  for (const auto& [executable, folder] : cases) {
    auto c = config();
    c.executable = executable;
    auto failure = download_and_install(c, update);
    ASSERT_TRUE(failure) << executable;
    EXPECT_EQ(failure->message, "The folder " + folder + kNeverReplaced) << executable;
  }
  // No place, in either loop, led to a download.
  EXPECT_TRUE(server().requests().empty());
}

// The home folder holds the user's own files too: that is what the refusal says, in German.
TEST_F(InstallTest, TheHomeFolderIsNeverReplaced) {
  const fs::path home = case_ / "home";
  // A complete installation, with its marker and record, laid out directly in the home folder.
  make_tree(home, "0.4.4");  // a complete installation with its marker and record, in the home folder
  // A file the record does not name, as the user's own files are.
  test::write_file(home / ".bashrc", "# the user's\n");
  // HOME points at the case's home folder, so that this folder counts as the user's home.
  Environment env({{"HOME", home.string()}});
  const auto home_before = test::snapshot(home);
  auto c = config();
  c.executable = home / "bin/velmora";
  auto failure = download_and_install(c, offer(package_, test::sign(key(), package_, "version:0.5.0")));
  ASSERT_TRUE(failure);
  // With an unrecorded file present, the other-files refusal (in German) is given instead of the
  // never-replaced message, so other files are judged before the place.
  EXPECT_EQ(failure->message, "Der Ordner „" + home.string() +
                                  "“ enthält auch andere Dateien als die von Velmora, deshalb wurde nichts ersetzt. "
                                  "Installiere Velmora in einen eigenen Ordner, damit es sich selbst aktualisieren kann.");
  // The home folder, .bashrc included, is untouched.
  EXPECT_EQ(test::snapshot(home), home_before);
  // Without the other file, the place alone refuses it.
  fs::remove(home / ".bashrc");
  failure = download_and_install(c, offer(package_, test::sign(key(), package_, "version:0.5.0")));
  ASSERT_TRUE(failure);
  // With only recorded files left, the place alone refuses the folder with the English
  // never-replaced message.
  EXPECT_EQ(failure->message, "The folder " + home.string() + kNeverReplaced);
  // No working folder was made beside the home folder.
  for (const auto& e : fs::directory_iterator(case_)) EXPECT_FALSE(e.path().filename().string().starts_with(".velmora"));
}

// Whatever the marker says, an installation folder that holds anything its record does not
// name is left exactly as it is, and the user reads why.
TEST_F(InstallTest, AFolderThatHoldsOtherFilesIsNotReplaced) {
  // Each case plants one kind of unrecorded entry into a fresh installation.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
  } cases[] = {
      {"a file at the top", [](const fs::path& p) { test::write_file(p / "notes.txt", "mine"); }},
      {"a hidden file", [](const fs::path& p) { test::write_file(p / ".keyring", "secret"); }},
      {"an empty folder", [](const fs::path& p) { fs::create_directories(p / "share/keyrings"); }},
      {"a file in a recorded folder", [](const fs::path& p) { test::write_file(p / "bin/other-tool", "tool"); }},
      {"a file deep in a recorded folder",
       [](const fs::path& p) { test::write_file(p / "share/velmora/extra/file", "x"); }},
      {"a link", [](const fs::path& p) { fs::create_symlink("/etc/passwd", p / "lib/passwd"); }},
      {"a dangling link", [](const fs::path& p) { fs::create_symlink("gone", p / "share/gone"); }},
  };
  // The same offer serves every case; its route stays on the server.
  auto update = offer(package_, test::sign(key(), package_, "version:0.5.0"));
  for (const auto& c : cases) {
    // A fresh installation each round, so every case plants its entry into an otherwise complete
    // folder.
    fs::remove_all(prefix_);
    make_tree(prefix_, "0.4.4");
    c.plant(prefix_);
    const auto before = test::snapshot(prefix_);
    server().clear_requests();
    auto failure = download_and_install(config(prefix_), update);
    ASSERT_TRUE(failure) << c.what;
    // other_files_message builds the expected text from the folder's path, and the text must match
    // it exactly.
    EXPECT_EQ(failure->message, other_files_message(prefix_)) << c.what;
    EXPECT_EQ(test::snapshot(prefix_), before) << c.what;
    EXPECT_EQ(beside(), kOnlyTheInstallation) << c.what;
    EXPECT_TRUE(server().requests().empty()) << c.what;  // nothing downloaded for nothing
    // Offered all the same: whether the folder may be replaced is judged when it would be.
    EXPECT_FALSE(installation_refusal(config(prefix_))) << c.what;
  }
}

// The marker alone is never enough: without a usable record nothing tells Velmora's files from
// others'.
TEST_F(InstallTest, AMarkerWithoutAUsableRecordIsNotEnough) {
  // Each case spoils the record in one way; every one must give the marker-without-record refusal.
  const std::pair<const char*, std::function<void(const fs::path&)>> cases[] = {
      {"no record", [](const fs::path& record) { fs::remove(record); }},
      {"a folder", [](const fs::path& record) { fs::remove(record), fs::create_directory(record); }},
      {"a link to a record", [this](const fs::path& record) {
         // The real record moves to case_/record and a link takes its place; the removal at the
         // top of the loop clears it before the next case.
         fs::rename(record, case_ / "record");
         fs::create_symlink(case_ / "record", record);
       }},
      {"a path outside", [](const fs::path& record) { test::write_file(record, "bin\n../../home\n"); }},
      {"an absolute path", [](const fs::path& record) { test::write_file(record, "/home\n"); }},
  };
  auto update = offer(package_, test::sign(key(), package_, "version:0.5.0"));
  for (const auto& [what, spoil] : cases) {
    fs::remove_all(prefix_);
    fs::remove_all(case_ / "record");
    make_tree(prefix_, "0.4.4");
    // kInstalledFiles is the record's path relative to the installation folder.
    spoil(prefix_ / kInstalledFiles);
    const auto before = test::snapshot(prefix_);
    auto failure = download_and_install(config(prefix_), update);
    ASSERT_TRUE(failure) << what;
    EXPECT_EQ(failure->message, "The folder " + prefix_.string() +
                                    " is not an installation of Velmora that can update itself. Update Velmora "
                                    "through the package that installed it.")
        << what;
    // Unlike unrecorded files, a spoiled record makes installation_refusal report a refusal at
    // once.
    EXPECT_TRUE(installation_refusal(config(prefix_))) << what;
    EXPECT_EQ(test::snapshot(prefix_), before) << what;
    EXPECT_EQ(beside(), kOnlyTheInstallation) << what;
  }
}

// The installed record is what the updater unpacked, whatever record the package brought: the
// next update judges the folder by it.
TEST_F(InstallTest, TheNewRecordNamesWhatWasUnpacked) {
  // The source tree is changed only for packing and restored after each round.
  const fs::path src = case_ / "src" / "velmora-0.5.0";
  for (const char* brought : {"none", "one that names more", "a link"}) {
    SCOPED_TRACE(brought);
    fs::remove_all(prefix_);
    make_tree(prefix_, "0.4.4");
    // The true record is read first, so that it can be compared with the installed one and written
    // back into the source.
    const fs::path record = src / kInstalledFiles;
    const std::string truth = test::read_file(record);
    fs::remove(record);
    // A record naming extra files that the package does not hold.
    if (std::string(brought) == "one that names more")
      test::write_file(record, truth + "share/keyrings\nshare/keyrings/login.keyring\n");
    else if (std::string(brought) == "a link")
      fs::create_symlink("version", record);
    // brought[0] gives 'n', 'o' or 'a', so the packages are brought-n.tar.gz, brought-o.tar.gz and
    // brought-a.tar.gz.
    const fs::path package = case_ / (std::string("brought-") + brought[0] + ".tar.gz");
    test::make_package(src, package);
    // The packed record, a file or a link, is replaced by the true one, so that the snapshot
    // comparison below is against the real tree.
    fs::remove(record);
    test::write_file(record, truth);
    auto failure = download_and_install(config(prefix_), offer(package, test::sign(key(), package, "version:0.5.0")));
    ASSERT_FALSE(failure) << failure->message;
    // Whatever record the package brought, the installed one equals the record of what was
    // unpacked.
    EXPECT_EQ(test::read_file(prefix_ / kInstalledFiles), truth);
    EXPECT_FALSE(fs::is_symlink(prefix_ / kInstalledFiles));
    EXPECT_EQ(test::snapshot(prefix_), test::snapshot(src));
  }
}

// Holds a lock on a folder as a running installation holds its working folders.
class FolderLock {
 public:
  // Opens the folder itself and takes an exclusive, non-blocking flock; it throws when the folder
  // cannot be opened or another descriptor already holds the lock.
  explicit FolderLock(const fs::path& folder) : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0 || flock(fd_, LOCK_EX | LOCK_NB) != 0) throw std::runtime_error("cannot lock " + folder.string());
  }
  // Closing the descriptor releases the lock.
  ~FolderLock() { close(fd_); }

 private:
  int fd_;
};

// A working folder as the updater makes it beside `installation`, with its token.
void make_working_folder(const fs::path& folder, const fs::path& installation, const std::string& file) {
  // A file inside the folder, with parents as needed, so the folder is not empty.
  test::write_file(folder / file, "left over");
  // The token comes from token_text for this folder and this installation; copying the folder
  // elsewhere (Copy01) does not make the copy the updater's.
  test::write_file(folder / kToken, *token_text(folder, installation));
}

TEST_F(InstallTest, TheStartRemovesOnlyWorkingFoldersItsUpdaterMade) {
  const fs::path parent = prefix_.parent_path();
  // Three working folders of this installation, each with a valid token; Held01 will be locked as
  // if in use.
  make_working_folder(parent / ".velmora-update-AbC123", prefix_, "tree/bin/velmora");
  make_working_folder(parent / ".velmora-previous-XyZ789", prefix_, "current_app/bin/velmora");
  make_working_folder(parent / ".velmora-update-Held01", prefix_, "tree/bin/velmora");
  // Not the updater's for this installation: a user's own backup and a folder of that shape
  // without a token, a copy of a working folder (its token names another folder), one of
  // another installation beside this one, one of a name of another length, one without the
  // dot, a file, and a link (whose target stays untouched).
  test::write_file(parent / ".velmora-previous-backup/current_app/bin/velmora", "the user's backup");
  // A folder shaped like a working folder but without a token.
  test::write_file(parent / ".velmora-update-Mine01/x", "keep");
  fs::create_directories(parent / ".velmora-update-Copy01");
  fs::copy(parent / ".velmora-update-AbC123", parent / ".velmora-update-Copy01", fs::copy_options::recursive);
  make_working_folder(parent / ".velmora-update-Other1", parent / "velmora-beta", "tree/bin/velmora");
  test::write_file(parent / ".velmora-update-Longer01/x", "keep");
  test::write_file(parent / "velmora-update-AbC123/x", "keep");
  test::write_file(parent / ".velmora-update-File01", "keep");
  // A valid working folder outside the parent, reached only through the Link01 link below.
  make_working_folder(case_ / "elsewhere", prefix_, "x");
  fs::create_directory_symlink(case_ / "elsewhere", parent / ".velmora-update-Link01");

  // Kept in sorted order, to compare with all_beside().
  const std::vector<std::string> kept = {
      ".velmora-previous-backup", ".velmora-update-Copy01", ".velmora-update-File01", ".velmora-update-Held01",
      ".velmora-update-Link01",   ".velmora-update-Longer01", ".velmora-update-Mine01", ".velmora-update-Other1",
      "velmora",                  "velmora-update-AbC123"};
  // Sorted because directory_iterator gives no order.
  auto all_beside = [&] {
    auto names = beside();
    std::sort(names.begin(), names.end());
    return names;
  };
  // A copy that runs from no installation folder of its own never looks.
  fs::remove(prefix_ / kInstallationMarker);
  // kept.size() + 2 is 12: AbC123 and XyZ789 are still there, and Held01 is already counted among
  // the kept.
  remove_leftovers(config(prefix_));
  EXPECT_EQ(all_beside().size(), kept.size() + 2);
  // The marker is back, so the next calls do look beside the installation.
  test::write_file(prefix_ / kInstallationMarker, "Velmora\n");

  const auto installation = test::snapshot(prefix_);
  {
    // While the lock is held, Held01 is in use and must survive.
    FolderLock running(parent / ".velmora-update-Held01");
    remove_leftovers(config(prefix_));
    EXPECT_EQ(all_beside(), kept);
    // The held folder's contents are untouched too, not only its name.
    EXPECT_EQ(test::read_file(parent / ".velmora-update-Held01/tree/bin/velmora"), "left over");
  }
  // The installation itself and the link's target are left as they were.
  EXPECT_EQ(test::snapshot(prefix_), installation);
  EXPECT_EQ(test::read_file(case_ / "elsewhere/x"), "left over");
  EXPECT_EQ(test::read_file(parent / ".velmora-previous-backup/current_app/bin/velmora"), "the user's backup");
  // Once let go, it is a leftover like the others.
  remove_leftovers(config(prefix_));
  auto without = kept;
  // The released Held01 went with the other leftovers.
  std::erase(without, ".velmora-update-Held01");
  EXPECT_EQ(all_beside(), without);
}

// While the installation is not complete, a working folder may hold the last complete copy
// (a kill between the two moves where the exchange is missing): the start leaves them all.
TEST_F(InstallTest, TheStartKeepsEverythingWhileTheInstallationIsIncomplete) {
  const fs::path parent = prefix_.parent_path();
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"a recorded file missing", [&] { fs::remove(prefix_ / "lib/old-only"); }},
      {"bin/velmora missing", [&] { fs::remove(prefix_ / "bin/velmora"); }},
      {"bin/velmora not executable",
       [&] { fs::permissions(prefix_ / "bin/velmora", fs::perms::owner_read | fs::perms::owner_write); }},
  };
  for (const auto& [what, spoil] : cases) {
    fs::remove_all(prefix_);
    make_tree(prefix_, "0.4.4");
    // A previous-copy working folder with a valid token exists before the installation is spoiled.
    make_working_folder(parent / ".velmora-previous-Last01", prefix_, "current_app/bin/velmora");
    spoil();
    remove_leftovers(config(prefix_));
    // While the installation is incomplete, the previous copy is kept.
    EXPECT_EQ(test::read_file(parent / ".velmora-previous-Last01/current_app/bin/velmora"), "left over") << what;
  }
  // Complete again: the leftover goes.
  fs::remove_all(prefix_);
  make_tree(prefix_, "0.4.4");
  // Once the installation is complete, the same working folder is removed.
  remove_leftovers(config(prefix_));
  EXPECT_EQ(beside(), kOnlyTheInstallation);
}

// The old installation that could not be put back is the user's once a message has sent the
// user there: neither this installation nor a later start removes it.
TEST_F(InstallTest, TheFolderAFailedRestoreNamesStays) {
  fs::path left_at;
  {
    // ws is destroyed at the end of this block; the checks below show that the handed-over keep
    // folder outlives it.
    Workspace ws;
    // make_workspace returns nothing on success; a value here would be a failure.
    ASSERT_FALSE(make_workspace(prefix_, ws));
    test::write_file(ws.keep.path / "current_app/bin/velmora", "the old installation");
    left_at = ws.keep.path / "current_app";
    // Called before ws goes out of scope, so the folder holding the old installation is not
    // removed with the workspace.
    ws.hand_over_keep();
  }
  remove_leftovers(config(prefix_));
  EXPECT_EQ(test::read_file(left_at / "bin/velmora"), "the old installation");
  auto names = beside();
  std::sort(names.begin(), names.end());
  // Only the keep folder and the installation remain; a later start does not remove the
  // handed-over folder.
  EXPECT_EQ(names, (std::vector<std::string>{left_at.parent_path().filename().string(), "velmora"}));
}

// The executable is given through a link outside the installation; the installation folder is
// found from the link's target.
TEST_F(InstallTest, TheExecutableIsFoundThroughALink) {
  fs::create_directories(case_ / "links");
  fs::create_symlink(prefix_ / "bin/velmora", case_ / "links/velmora");
  auto c = config();
  c.executable = case_ / "links/velmora";
  auto failure = download_and_install(c, offer(package_, test::sign(key(), package_, "version:0.5.0")));
  ASSERT_FALSE(failure) << failure->message;
  EXPECT_EQ(test::read_file(prefix_ / "share/velmora/version"), "0.5.0");
  // The link itself is left as a link, still in its own folder.
  EXPECT_TRUE(fs::is_symlink(case_ / "links/velmora"));
}

// Two installations of the same update run at once; both must succeed, and the folder must end up
// as the new tree with nothing beside it.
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
  // keep exists in advance; the old tree is moved to keep/current_app.
  fs::path fresh = case_ / "installs" / "fresh", keep = case_ / "installs" / "keep";
  fs::create_directories(keep);
  make_tree(fresh, "0.5.0");
  // Starts true, so the later EXPECT_FALSE shows that the call sets it.
  bool denied = true;
  // Success returns nullopt: the old tree moved into keep and the fresh one into place.
  EXPECT_EQ(replace_by_moving(prefix_, fresh, keep, denied), std::nullopt);
  EXPECT_EQ(test::read_file(prefix_ / "share/velmora/version"), "0.5.0");
  EXPECT_EQ(test::read_file(keep / "current_app/share/velmora/version"), "0.4.4");

  // The new tree cannot be moved in: the old one goes back and the move's error is the message.
  fs::remove_all(keep / "current_app");
  // The current installation (now 0.5.0), which must be back in place after the failed move.
  const auto before = test::snapshot(prefix_);
  // "gone" does not exist, so moving it into the installation's place fails after the installation
  // was moved aside.
  auto error = replace_by_moving(prefix_, case_ / "installs" / "gone", keep, denied);
  ASSERT_TRUE(error);
  // The message is "failed to move <from> to <to>: " followed by the system's error text.
  EXPECT_EQ(*error, "failed to move " + (case_ / "installs" / "gone").string() + " to " + prefix_.string() +
                        ": No such file or directory");
  EXPECT_FALSE(denied);
  EXPECT_EQ(test::snapshot(prefix_), before);
  // The tree moved aside was put back, so nothing is left in keep/current_app.
  EXPECT_FALSE(fs::exists(keep / "current_app"));
}

}  // namespace
}  // namespace velmora::platform::updater
