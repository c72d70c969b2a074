#include "platform/updater/install.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/updater/workspace.h"

extern char** environ;

namespace velmora::platform::updater {
namespace {

namespace fs = std::filesystem;

bool permission_denied(int error) { return error == EACCES || error == EPERM; }

std::string move_error(const fs::path& from, const fs::path& to, int error) {
  return "failed to move " + from.string() + " to " + to.string() + ": " + std::strerror(error);
}

// Run as root through pkexec, with the token's heading and the two folders as its own arguments
// ($1, $2, $3): no path is ever part of the command text. It copies the new tree beside the installation (so the files
// belong to root, and so it works when the user could only unpack elsewhere), moves the old
// installation aside, moves the new one in, and moves the old one back if that fails; then it
// refreshes the folder's time, which the user may not do on root's folder. Its working folder
// carries the same token as the updater's own (a start may remove it once a kill left it).
// Exit 3 with the old installation's place on standard output: it could not be put back, and
// the token goes, so that no start removes the folder the message sends the user to.
constexpr const char* kPrivilegedScript = R"sh(set -u
heading=$1
new=$2
target=$3
stage=$(mktemp -d -- "$(dirname -- "$target")/.velmora-update-XXXXXX") || exit 1
token=$stage/.velmora-updater-made
printf '%s\nfolder %s\ninode %s\ninstallation %s\n' "$heading" "$(basename -- "$stage")" "$(stat -c %i -- "$stage")" \
  "$(basename -- "$target")" >"$token" || { rm -rf -- "$stage"; exit 1; }
if ! cp -RP --preserve=mode,timestamps,links -- "$new" "$stage/new"; then rm -rf -- "$stage"; exit 1; fi
if ! mv -T -- "$target" "$stage/current_app"; then rm -rf -- "$stage"; exit 1; fi
if ! mv -T -- "$stage/new" "$target"; then
  if mv -T -- "$stage/current_app" "$target"; then rm -rf -- "$stage"; exit 1; fi
  rm -f -- "$token"
  printf '%s' "$stage/current_app"
  exit 3
fi
rm -rf -- "$stage"
touch -c -- "$target"
exit 0
)sh";

std::optional<fs::path> find_in_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      fs::path candidate = fs::path(dir) / name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

std::optional<std::string> replace_privileged(const fs::path& target, const fs::path& replacement) {
  auto pkexec = find_in_path("pkexec");
  if (!pkexec) return std::string(kMoveFailed);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::string(kMoveFailed);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<std::string> args = {pkexec->string(), "/bin/sh",           "-c",           kPrivilegedScript,
                                   "velmora-update",  kTokenHeading, replacement.string(), target.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, pkexec->c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return std::string(kMoveFailed);
  }
  std::string left_at;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (left_at.size() < 65536) left_at.append(buffer, n);
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3 && !left_at.empty()) return restore_failed(left_at);
  // pkexec answers 126 when the user dismissed the password dialog, 127 when not authorised.
  return std::string(kMoveFailed);
}

}  // namespace

std::string restore_failed(const fs::path& where) {
  return "failed to install the update and to restore the previous app, which was left at " + where.string();
}

std::optional<std::string> replace_by_moving(const fs::path& target, const fs::path& replacement, const fs::path& keep,
                                             bool& denied) {
  const fs::path aside = keep / "current_app";
  if (rename(target.c_str(), aside.c_str()) != 0) {
    int error = errno;
    denied = permission_denied(error);
    return move_error(target, aside, error);
  }
  if (rename(replacement.c_str(), target.c_str()) == 0) return std::nullopt;
  int error = errno;
  if (rename(aside.c_str(), target.c_str()) != 0) return restore_failed(aside);
  denied = permission_denied(error);
  return move_error(replacement, target, error);
}

std::optional<std::string> replace_installation(const fs::path& target, const fs::path& replacement,
                                                const fs::path& keep, bool privileged_only) {
  if (privileged_only) return replace_privileged(target, replacement);

  // One step: at every moment the installation folder holds either the old or the new tree.
  if (renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) return std::nullopt;
  if (permission_denied(errno)) return replace_privileged(target, replacement);

  bool denied = false;
  auto error = replace_by_moving(target, replacement, keep, denied);
  if (error && denied) return replace_privileged(target, replacement);
  return error;
}

}  // namespace velmora::platform::updater
