#include "platform/updater/updater.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/semver/semver.h"
#include "platform/updater/http.h"
#include "platform/updater/install.h"
#include "platform/updater/manifest.h"
#include "platform/updater/minisign.h"
#include "platform/updater/package.h"
#include "platform/url/url.h"

namespace velmora::platform::updater {
namespace {

namespace fs = std::filesystem;

// Everything the server sends is held in memory before it is checked.
constexpr std::size_t kMaxManifest = 1 << 20;
constexpr std::size_t kMaxPackage = std::size_t{1} << 30;

HttpLimits limits_of(const Config& config) { return {config.connect_timeout, config.stall_timeout}; }

// Control characters, '+' and every byte outside ASCII become %XX.
std::string encode_version(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || c == '+' || c >= 0x80) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
}

std::string fallback_message(const std::vector<std::string>& keys) {
  std::string list;
  for (const auto& key : keys) list += (list.empty() ? "\"" : ", \"") + key + "\"";
  return "None of the fallback platforms `[" + list + "]` were found in the response `platforms` object";
}

std::optional<Failure> check_signed_version(const std::string& trusted_comment, const std::string& announced) {
  std::string_view rest = trusted_comment;
  std::optional<std::string_view> signed_version;
  while (true) {
    auto tab = rest.find('\t');
    std::string_view field = rest.substr(0, tab);
    if (field.substr(0, 8) == "version:") {
      signed_version = field.substr(8);
      break;
    }
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  if (!signed_version) return std::nullopt;
  std::string_view a = strip_v(*signed_version), b = strip_v(announced);
  auto va = semver::parse(a), vb = semver::parse(b);
  bool same = va && vb ? *va == *vb : a == b;
  if (same) return std::nullopt;
  return Failure{"The update was signed for version " + std::string(a) + " but the update endpoint announced version " +
                 std::string(b) +
                 ". The endpoint response may have been tampered with to force installing a different release."};
}

// The names of the two working folders beside an installation folder: the stem, "-" and the
// six characters of mkdtemp.
constexpr const char* kFreshStem = ".velmora-update";
constexpr const char* kKeepStem = ".velmora-previous";

// A working folder held by this process: an exclusive lock on the folder itself says that it
// is in use, so that another copy's start (remove_leftovers) leaves it alone.
struct HeldFolder {
  fs::path path;
  int lock = -1;

  HeldFolder() = default;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  ~HeldFolder() { release(); }

  void release() {
    if (lock >= 0) close(lock);
    lock = -1;
  }
  // Locks whatever folder `path` names now, in place of what it held before. False when that
  // folder is gone or another process holds it.
  bool hold() {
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
};

// The two working folders of one installation. Removed with what they hold when done, then
// let go.
struct Workspace {
  HeldFolder fresh;    // the unpacked package, later the old installation after the exchange
  HeldFolder keep;     // where the old installation goes when the exchange is not available
  bool beside = true;  // false: made in the temporary folder, the user may not write beside
  ~Workspace() {
    std::error_code ignored;
    if (!fresh.path.empty()) fs::remove_all(fresh.path, ignored);
    if (!keep.path.empty()) fs::remove_all(keep.path, ignored);
  }
};

// Makes a new folder `stem`-XXXXXX in `parent` and holds it.
bool make_folder(const fs::path& parent, const char* stem, HeldFolder& out, int& error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string pattern = (parent / stem).string() + "-XXXXXX";
    if (!mkdtemp(pattern.data())) {
      error = errno;
      return false;
    }
    out.path = pattern;
    // Between its making and its lock, a starting copy may have taken it for a leftover.
    if (out.hold()) return true;
  }
  error = EBUSY;
  return false;
}

std::optional<std::string> make_workspace(const fs::path& folder, Workspace& ws) {
  // Beside the installation, so that moving between them is a rename on one file system.
  int error = 0;
  bool made = make_folder(folder.parent_path(), kFreshStem, ws.fresh, error);
  if (!made && (error == EACCES || error == EPERM || error == EROFS)) {
    // Only the privileged way can replace this folder; it copies from wherever we unpack.
    ws.beside = false;
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    // Without links on the way: unpacking refuses to write through any.
    if (fs::path real = fs::canonical(tmp, ec); !ec) tmp = real;
    made = make_folder(tmp, "velmora-update", ws.fresh, error);
  }
  if (!made) return "failed to create a temporary folder for the update: " + std::string(std::strerror(error));
  if (!make_folder(ws.fresh.path.parent_path(), ws.beside ? kKeepStem : "velmora-previous", ws.keep, error))
    return "failed to create a temporary folder for the update: " + std::string(std::strerror(error));
  return std::nullopt;
}

// A name that make_folder gives beside an installation.
bool working_folder_name(const std::string& name) {
  for (const std::string stem : {kFreshStem, kKeepStem})
    if (name.size() == stem.size() + 7 && name.starts_with(stem + "-")) return true;
  return false;
}

// The folders that hold far more than Velmora, whatever file may claim otherwise: the system's
// prefixes and the user's home folder. Compared as the system resolves them.
bool shared_folder(const fs::path& folder) {
  std::vector<fs::path> shared = {"/", "/usr", "/usr/local", "/opt"};
  if (const char* home = std::getenv("HOME"); home && *home) shared.emplace_back(home);
  // Checks run on several threads: the reentrant lookup.
  passwd entry{};
  passwd* user = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &user) == 0 && user && user->pw_dir &&
      *user->pw_dir)
    shared.emplace_back(user->pw_dir);
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(folder, ec).lexically_normal();
  for (const fs::path& candidate : shared) {
    fs::path resolved = fs::weakly_canonical(candidate, ec);
    if (ec) resolved = candidate;
    if (resolved.lexically_normal() == real || candidate.lexically_normal() == folder.lexically_normal()) return true;
  }
  return false;
}

// The unpacked tree's program: a regular file that someone may execute (links inside the
// tree are followed; unpacking let none point outside).
bool holds_program(const fs::path& tree) {
  struct stat st;
  const fs::path program = tree / "bin" / "velmora";
  return stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

}  // namespace

fs::path installation_folder(const fs::path& executable) { return executable.parent_path().parent_path(); }

std::optional<Failure> installation_refusal(const Config& config) {
  std::error_code ec;
  fs::path executable = fs::weakly_canonical(config.executable, ec);
  if (ec) executable = config.executable;
  const fs::path folder = installation_folder(executable);
  const std::string way = " Update Velmora through the package that installed it.";
  // Judged before the marker: a marker in such a folder (a package that shipped one) changes
  // nothing.
  if (shared_folder(folder))
    return Failure{"The folder " + folder.string() +
                   " belongs to the whole system or to the user, not to Velmora alone, and is never replaced by an "
                   "update." + way};
  // A relative folder would be looked up in whatever the working directory happens to be.
  if (folder.is_absolute() && fs::is_regular_file(fs::symlink_status(folder / kInstallationMarker, ec)))
    return std::nullopt;
  return Failure{"The folder " + folder.string() + " is not an installation of Velmora that can update itself." + way};
}

void remove_leftovers(const Config& config) {
  // Only beside an installation folder that updates itself: nothing else ever made them.
  if (installation_refusal(config)) return;
  std::error_code ec;
  fs::path executable = fs::weakly_canonical(config.executable, ec);
  if (ec) return;
  const fs::path parent = installation_folder(executable).parent_path();
  std::vector<fs::path> found;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (working_folder_name(it->path().filename().string()) &&
        it->symlink_status(type_ec).type() == fs::file_type::directory)
      found.push_back(it->path());
  }
  for (const fs::path& leftover : found) {
    HeldFolder held;
    held.path = leftover;
    // Held by a running installation (this process's or another copy's): in use, left alone.
    if (!held.hold()) continue;
    std::error_code ignored;
    fs::remove_all(leftover, ignored);  // what cannot be removed (another user's) stays
  }
}

CheckOutcome check(const Config& config, const std::string& endpoint) {
  auto parsed = url::Url::parse(endpoint);
  if (!parsed) return Failure{"Updater does not have any endpoints set."};
  if (parsed->scheme() != "https")
    return Failure{"The configured updater endpoint must use a secure protocol like `https`."};

  // The URL parser has escaped the braces of placeholders in the path, not in the query.
  std::string target = parsed->href();
  const std::string version = encode_version(config.current_version);
  const std::pair<std::string_view, std::string_view> values[] = {{"current_version", version},
                                                                  {"target", config.target},
                                                                  {"arch", config.arch},
                                                                  {"bundle_type", config.bundle_type}};
  for (const auto& [name, value] : values) replace_all(target, "%7B%7B" + std::string(name) + "%7D%7D", value);
  for (const auto& [name, value] : values) replace_all(target, "{{" + std::string(name) + "}}", value);
  auto request = url::Url::parse(target);
  if (!request) return Failure{"failed to parse the update endpoint URL: " + target};

  auto response = http_get(request->href(), "application/json", kMaxManifest, limits_of(config));
  if (auto* error = std::get_if<HttpError>(&response)) return Failure{error->message};
  const auto& ok = std::get<HttpResponse>(response);
  if (ok.status == 204) return NoUpdate{};
  if (ok.status < 200 || ok.status > 299) return Failure{"Could not fetch a valid release JSON from the remote"};

  auto read = parse_manifest(ok.body);
  if (auto* error = std::get_if<ManifestError>(&read)) return Failure{error->message};
  const auto& manifest = std::get<Manifest>(read);

  auto current = semver::parse(strip_v(config.current_version));
  if (!current) return Failure{"the current version \"" + config.current_version + "\" is not a semantic version"};
  // Precedence alone: a version that differs only in its build metadata is the same release.
  if (semver::compare(manifest.version, *current) <= 0) return NoUpdate{};

  Update update{manifest.version.to_string(), current->to_string(), "", ""};
  if (manifest.platforms) {
    const std::string os_arch = config.target + "-" + config.arch;
    const std::vector<std::string> keys = {os_arch + "-" + config.bundle_type, os_arch};
    const PlatformEntry* entry = nullptr;
    for (const auto& key : keys) {
      if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) {
        entry = &it->second;
        break;
      }
    }
    if (!entry) return Failure{fallback_message(keys)};
    update.download_url = entry->url;
    update.signature = entry->signature;
  } else {
    update.download_url = *manifest.url;
    update.signature = *manifest.signature;
  }
  return update;
}

std::optional<Failure> download_and_install(const Config& config, const Update& update) {
  // Two installations at once would swap each other's folders; the second waits its turn.
  static std::mutex installing;
  std::lock_guard lock(installing);

  std::error_code ec;
  fs::path executable = fs::weakly_canonical(config.executable, ec);
  if (ec) executable = config.executable;
  const fs::path folder = installation_folder(executable);
  // Checked before the download: a folder that is not ours (/usr, a build tree) is never touched.
  if (auto failure = installation_refusal(config)) return failure;

  auto response = http_get(update.download_url, "application/octet-stream", kMaxPackage, limits_of(config));
  if (auto* error = std::get_if<HttpError>(&response)) return Failure{error->message};
  const auto& ok = std::get<HttpResponse>(response);
  if (ok.status < 200 || ok.status > 299)
    return Failure{"Download request failed with status: " + status_text(ok.status)};
  std::span<const std::uint8_t> package(reinterpret_cast<const std::uint8_t*>(ok.body.data()), ok.body.size());

  auto key = minisign::decode_public_key(config.pubkey);
  if (auto* error = std::get_if<minisign::Error>(&key)) return Failure{error->message};
  auto signature = minisign::decode_signature(update.signature);
  if (auto* error = std::get_if<minisign::Error>(&signature)) return Failure{error->message};
  const auto& sig = std::get<minisign::Signature>(signature);
  if (auto error = minisign::verify(std::get<minisign::PublicKey>(key), sig, package)) return Failure{error->message};
  if (auto failure = check_signed_version(sig.trusted_comment, update.version)) return failure;

  Workspace ws;
  if (auto error = make_workspace(folder, ws)) return Failure{*error};
  if (auto error = unpack(package, ws.fresh.path)) return Failure{*error};
  // A tree that could not be started again would leave no working program behind.
  if (!holds_program(ws.fresh.path)) return Failure{"The update package holds no executable bin/velmora"};
  // mkdtemp made the folder private; it becomes the installation folder, so it takes that
  // folder's permissions.
  struct stat old_folder;
  if (stat(folder.c_str(), &old_folder) == 0) chmod(ws.fresh.path.c_str(), old_folder.st_mode & 07777);

  if (auto error = replace_installation(folder, ws.fresh.path, ws.keep.path, !ws.beside)) {
    // The old installation could not be put back: it stays where the message says it is.
    if (fs::exists(ws.keep.path / "current_app", ec)) ws.keep.path.clear();
    return Failure{*error};
  }
  // After the exchange the old installation lies under the name of the unpacked folder, whose
  // lock went with it into the installation's place; it is held until it has been removed.
  ws.fresh.hold();
  // The desktop and file managers notice the new installation by its modification time.
  utimensat(AT_FDCWD, folder.c_str(), nullptr, 0);
  return std::nullopt;
}

}  // namespace velmora::platform::updater
