#include "platform/updater/installation.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace velmora::platform::updater {
namespace {

namespace fs = std::filesystem;

// A record lists the files of one program; anything near this is no record of ours.
constexpr std::size_t kMaxRecord = 16 << 20;

// A relative path as an installation writes it: parts separated by single slashes, none of
// them empty, "." or "..".
bool clean_relative(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  while (true) {
    auto slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

// Whole text of a regular file, not followed through a link; nullopt when larger than `limit`.
std::optional<std::string> read_small_file(const fs::path& path, std::size_t limit) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::optional<std::string> text;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && std::size_t(st.st_size) <= limit) {
    text.emplace();
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || text->size() + std::size_t(n) > limit) {
        text.reset();
        break;
      }
      text->append(buffer, std::size_t(n));
    }
  }
  close(fd);
  return text;
}

// The path as text without "." and ".." and without a trailing slash.
std::string normal(const fs::path& path) {
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Whether `inner` is `outer` or lies below it (both normal, absolute).
bool within(const std::string& inner, const std::string& outer) {
  if (outer.empty() || outer.front() != '/') return false;
  if (outer == "/") return !inner.empty() && inner.front() == '/';
  return inner == outer || (inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/');
}

// The folders of the user's that hold other programs' data, for one home folder.
void add_home_folders(std::vector<fs::path>& out, const fs::path& home) {
  for (const char* below : {"", ".local", ".local/share", ".config", ".cache", ".local/state"})
    out.push_back(*below ? home / below : home);
}

std::vector<fs::path> shared_folders() {
  // The system's prefixes and the system's default XDG data and config folders.
  std::vector<fs::path> out = {"/", "/usr", "/usr/local", "/opt", "/usr/local/share", "/usr/share", "/etc/xdg"};
  if (const char* home = std::getenv("HOME"); home && *home == '/') add_home_folders(out, home);
  // Checks run on several threads: the reentrant lookup.
  passwd entry{};
  passwd* user = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &user) == 0 && user && user->pw_dir &&
      *user->pw_dir == '/')
    add_home_folders(out, user->pw_dir);
  // A relative value is no valid setting; its default is in the list already.
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
    if (const char* value = std::getenv(name); value && *value == '/') out.emplace_back(value);
  return out;
}

struct Walk {
  const Record& record;
  std::set<std::string> leading;  // folders on the way to a recorded path

  std::optional<fs::path> first_unrecorded(const fs::path& folder, const std::string& below) {
    std::error_code ec;
    fs::directory_iterator it(below.empty() ? folder : folder / below, ec), end;
    if (ec) return fs::path(below);  // what it holds cannot be known
    for (; it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      const std::string rel = below.empty() ? name : below + "/" + name;
      if (!record.contains(rel) && !leading.contains(rel)) return fs::path(rel);
      std::error_code type_ec;
      if (it->symlink_status(type_ec).type() == fs::file_type::directory)
        if (auto found = first_unrecorded(folder, rel)) return found;
    }
    if (ec) return fs::path(below);
    return std::nullopt;
  }
};

}  // namespace

std::string other_files_message(const fs::path& folder) {
  return std::string(kOtherFilesBefore) + folder.string() + std::string(kOtherFilesAfter);
}

fs::path installation_folder(const fs::path& executable) { return executable.parent_path().parent_path(); }

std::optional<Record> read_record(const fs::path& folder) {
  auto text = read_small_file(folder / kInstalledFiles, kMaxRecord);
  if (!text) return std::nullopt;
  Record record;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty()) {
      if (!clean_relative(line)) return std::nullopt;
      record.emplace(line);
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return record;
}

std::optional<std::string> write_record(const fs::path& tree) {
  const fs::path file = tree / kInstalledFiles;
  const std::string refused = "The update's record of its files could not be written: ";
  std::error_code ec;
  // The record's folder must be a real folder of the tree: nothing is written through a link.
  for (const fs::path& folder : {tree / "share", tree / "share/velmora"}) {
    auto type = fs::symlink_status(folder, ec).type();
    if (type == fs::file_type::not_found) {
      if (mkdir(folder.c_str(), 0755) != 0) return refused + folder.string() + ": " + std::strerror(errno);
    } else if (type != fs::file_type::directory) {
      return refused + folder.string() + " is not a folder";
    }
  }
  if (unlink(file.c_str()) != 0 && errno != ENOENT) return refused + file.string() + ": " + std::strerror(errno);

  std::vector<std::string> paths = {kInstalledFiles};
  for (auto it = fs::recursive_directory_iterator(tree, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = it->path().lexically_relative(tree).string();
    // One path a line: a name with a line break could not be told from two.
    if (rel.find('\n') != std::string::npos) return "The update package holds a name with a line break";
    paths.push_back(std::move(rel));
  }
  if (ec) return refused + ec.message();
  std::set<std::string> sorted(paths.begin(), paths.end());
  std::string text;
  for (const auto& path : sorted) text += path + "\n";

  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return refused + file.string() + ": " + std::strerror(errno);
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = errno;
      close(fd);
      return refused + file.string() + ": " + std::strerror(error);
    }
    rest.remove_prefix(std::size_t(n));
  }
  if (close(fd) != 0) return refused + file.string() + ": " + std::strerror(errno);
  return std::nullopt;
}

std::optional<fs::path> unrecorded_entry(const fs::path& folder, const Record& record) {
  Walk walk{record, {}};
  for (const auto& path : record)
    for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
      walk.leading.insert(path.substr(0, slash));
  return walk.first_unrecorded(folder, "");
}

bool never_replaced(const fs::path& folder) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(folder, ec);
  const std::string real = normal(ec ? folder : resolved), named = normal(folder);
  for (const fs::path& shared : shared_folders()) {
    fs::path shared_resolved = fs::weakly_canonical(shared, ec);
    const std::string shared_real = normal(ec ? shared : shared_resolved);
    // Compared as the system resolves both, and as named: a folder reached through a link is
    // judged by where it is.
    if (within(shared_real, real) || within(normal(shared), named)) return true;
  }
  return false;
}

bool is_complete(const fs::path& folder, const Record& record) {
  struct stat st;
  const fs::path program = folder / "bin" / "velmora";
  if (stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return false;
  for (const auto& path : record)
    if (lstat((folder / path).c_str(), &st) != 0) return false;
  return true;
}

}  // namespace velmora::platform::updater
