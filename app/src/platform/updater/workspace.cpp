#include "platform/updater/workspace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/updater/installation.h"
#include "platform/updater/updater.h"

namespace velmora::platform::updater {
namespace {

namespace fs = std::filesystem;

// The names of the two working folders beside an installation folder: the stem, "-" and the
// six characters of mkdtemp.
constexpr const char* kFreshStem = ".velmora-update";
constexpr const char* kKeepStem = ".velmora-previous";

// A name that make_folder gives beside an installation.
bool working_folder_name(const std::string& name) {
  for (const std::string stem : {kFreshStem, kKeepStem})
    if (name.size() == stem.size() + 7 && name.starts_with(stem + "-")) return true;
  return false;
}

// The token appears whole or not at all: it is written into a file without a name, which is
// given its name only once complete. A kill in between leaves an empty folder, never one that
// holds a part of a token (and so something that nothing proves the updater made). Where the
// file system has no unnamed files, it is written in place.
bool write_token(const fs::path& folder, const fs::path& installation) {
  auto text = token_text(folder, installation);
  if (!text) return false;
  const fs::path token = folder / kToken;
  int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  const bool unnamed = fd >= 0;
  if (!unnamed) fd = open(token.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = write(fd, text->data(), text->size()) == ssize_t(text->size());
  if (written && unnamed) {
    // Linking through /proc needs no privilege, where AT_EMPTY_PATH would.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    written = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, token.c_str(), AT_SYMLINK_FOLLOW) == 0;
  }
  return close(fd) == 0 && written;
}

// Whether `folder` carries the token that the updater wrote when it made this very folder to
// replace `installation`.
bool carries_token(const fs::path& folder, const fs::path& installation) {
  auto expected = token_text(folder, installation);
  if (!expected) return false;
  int fd = open((folder / kToken).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  std::string text(expected->size() + 1, '\0');
  struct stat st;
  ssize_t n = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? read(fd, text.data(), text.size()) : -1;
  close(fd);
  return n == ssize_t(expected->size()) && text.compare(0, std::size_t(n), *expected) == 0;
}

// Makes a new folder `stem`-XXXXXX in `parent` with its token, and holds it.
bool make_folder(const fs::path& parent, const char* stem, const fs::path& installation, HeldFolder& out, int& error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string pattern = (parent / stem).string() + "-XXXXXX";
    if (!mkdtemp(pattern.data())) {
      error = errno;
      return false;
    }
    out.path = pattern;
    if (!write_token(out.path, installation)) {
      error = errno ? errno : EIO;
      std::error_code ignored;
      fs::remove_all(out.path, ignored);
      out.path.clear();
      return false;
    }
    // Between its making and its lock, a starting copy may have taken it for a leftover.
    if (out.hold()) return true;
  }
  error = EBUSY;
  return false;
}

}  // namespace

std::optional<std::string> token_text(const fs::path& folder, const fs::path& installation) {
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return std::string(kTokenHeading) + "\nfolder " + folder.filename().string() + "\ninode " + std::to_string(st.st_ino) + "\ninstallation " +
         installation.filename().string() + "\n";
}

void HeldFolder::release() {
  if (lock >= 0) close(lock);
  lock = -1;
}

bool HeldFolder::hold() {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat held, named;
  // Still the folder at that name once locked: a start that took it first has removed it.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &held) != 0 || stat(path.c_str(), &named) != 0 ||
      held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
    close(fd);
    return false;
  }
  release();
  lock = fd;
  return true;
}

void Workspace::hand_over_keep() {
  if (keep.path.empty()) return;
  unlink((keep.path / kToken).c_str());
  keep.path.clear();
}

Workspace::~Workspace() {
  std::error_code ignored;
  if (!fresh.path.empty()) fs::remove_all(fresh.path, ignored);
  if (!keep.path.empty()) fs::remove_all(keep.path, ignored);
}

std::optional<std::string> make_workspace(const fs::path& installation, Workspace& ws) {
  // Beside the installation, so that moving between them is a rename on one file system.
  int error = 0;
  bool made = make_folder(installation.parent_path(), kFreshStem, installation, ws.fresh, error);
  if (!made && (error == EACCES || error == EPERM || error == EROFS)) {
    // Only the privileged way can replace this folder; it copies from wherever we unpack.
    ws.beside = false;
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    // Without links on the way: unpacking refuses to write through any.
    if (fs::path real = fs::canonical(tmp, ec); !ec) tmp = real;
    made = make_folder(tmp, "velmora-update", installation, ws.fresh, error);
  }
  if (!made) return "failed to create a temporary folder for the update: " + std::string(std::strerror(error));
  if (!make_folder(ws.fresh.path.parent_path(), ws.beside ? kKeepStem : "velmora-previous", installation, ws.keep,
                   error))
    return "failed to create a temporary folder for the update: " + std::string(std::strerror(error));
  if (mkdir(ws.tree().c_str(), 0700) != 0)
    return "failed to create a temporary folder for the update: " + std::string(std::strerror(errno));
  return std::nullopt;
}

void remove_leftovers(const Config& config) {
  std::error_code ec;
  fs::path executable = fs::weakly_canonical(config.executable, ec);
  if (ec) return;
  const fs::path folder = installation_folder(executable);
  // Only beside an installation folder that updates itself: nothing else ever made them. And
  // never while that installation is not complete: a working folder may then hold the last
  // complete copy, the one a kill between two moves left.
  if (installation_refusal(config) || never_replaced(folder)) return;
  auto record = read_record(folder);
  if (!record || !is_complete(folder, *record)) return;

  std::vector<fs::path> found;
  for (fs::directory_iterator it(folder.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (working_folder_name(it->path().filename().string()) &&
        it->symlink_status(type_ec).type() == fs::file_type::directory)
      found.push_back(it->path());
  }
  for (const fs::path& leftover : found) {
    HeldFolder held;
    held.path = leftover;
    // Held by a running installation (this process's or another copy's): in use, left alone.
    // Taken before the token is read, so the folder judged is the folder removed.
    if (!held.hold()) continue;
    // Made by the updater for this installation; a folder of the user's (one whose token was
    // taken away when a message sent the user to it, a copy, another installation's) stays.
    if (!carries_token(leftover, folder)) continue;
    std::error_code ignored;
    fs::remove_all(leftover, ignored);  // what cannot be removed (another user's) stays
  }
}

}  // namespace velmora::platform::updater
