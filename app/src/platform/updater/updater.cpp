#include "platform/updater/updater.h"

#include <fcntl.h>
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
#include "platform/updater/workspace.h"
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

constexpr const char* kUpdateWay = " Update Velmora through the package that installed it.";

// The unpacked tree's program: a regular file that someone may execute (links inside the
// tree are followed; unpacking let none point outside).
bool holds_program(const fs::path& tree) {
  struct stat st;
  const fs::path program = tree / "bin" / "velmora";
  return stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// The record of a folder that is marked as Velmora's installation; nothing for any other.
std::optional<Record> marked_record(const fs::path& folder) {
  std::error_code ec;
  // A relative folder would be looked up in whatever the working directory happens to be.
  if (!folder.is_absolute() || !fs::is_regular_file(fs::symlink_status(folder / kInstallationMarker, ec)))
    return std::nullopt;
  return read_record(folder);
}

Failure not_an_installation(const fs::path& folder) {
  return Failure{"The folder " + folder.string() + " is not an installation of Velmora that can update itself." +
                 kUpdateWay};
}

}  // namespace

std::optional<Failure> installation_refusal(const Config& config) {
  std::error_code ec;
  fs::path executable = fs::weakly_canonical(config.executable, ec);
  if (ec) executable = config.executable;
  const fs::path folder = installation_folder(executable);
  if (marked_record(folder)) return std::nullopt;
  return not_an_installation(folder);
}

std::optional<Failure> replacement_refusal(const fs::path& folder) {
  const std::optional<Record> record = marked_record(folder);
  // What it holds first: when it holds anything its installation did not put there, that is
  // what the user needs to hear, whatever else is true of the folder.
  if (record && unrecorded_entry(folder, *record)) return Failure{other_files_message(folder)};
  if (never_replaced(folder))
    return Failure{"The folder " + folder.string() +
                   " belongs to the whole system or to the user, not to Velmora alone, and is never replaced by an "
                   "update." + kUpdateWay};
  if (!record) return not_an_installation(folder);
  return std::nullopt;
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
  // Checked before the download: a folder that is not ours alone (/usr, a build tree, one that
  // other programs share) is never touched.
  if (auto failure = replacement_refusal(folder)) return failure;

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
  const fs::path tree = ws.tree();
  if (auto error = unpack(package, tree)) return Failure{*error};
  // A tree that could not be started again would leave no working program behind.
  if (!holds_program(tree)) return Failure{"The update package holds no executable bin/velmora"};
  // The new installation's record is what was unpacked, whatever record the package brought:
  // the next update judges the folder by it.
  if (auto error = write_record(tree)) return Failure{*error};
  // The tree becomes the installation folder, so it takes that folder's permissions.
  struct stat old_folder;
  if (stat(folder.c_str(), &old_folder) == 0) chmod(tree.c_str(), old_folder.st_mode & 07777);

  // Judged again from what the folder holds now, the moment before it is replaced: another
  // program may have put its files there while the package came.
  if (auto failure = replacement_refusal(folder)) return failure;
  if (auto error = replace_installation(folder, tree, ws.keep.path, !ws.beside)) {
    // The old installation could not be put back: it stays where the message says it is, the
    // user's from now on.
    if (fs::exists(ws.keep.path / "current_app", ec)) ws.hand_over_keep();
    return Failure{*error};
  }
  // The desktop and file managers notice the new installation by its modification time.
  utimensat(AT_FDCWD, folder.c_str(), nullptr, 0);
  return std::nullopt;
}

}  // namespace velmora::platform::updater
