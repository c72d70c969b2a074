#include "frame/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "frame/text.h"
#include "platform/random/random.h"

namespace velmora::frame {

namespace fs = std::filesystem;
using platform::url::Url;

// ---- Locations -------------------------------------------------------------------------------

std::optional<fs::path> config_dir(const shell::AppHandle& app) {
  if (const char* dir = std::getenv("VELMORA_CONFIG_DIR"); dir != nullptr && *dir != '\0') return fs::path(dir);
  return app.app_config_dir();
}

// ---- Writing ---------------------------------------------------------------------------------

std::string store_file_text(const Store& store) {
  nlohmann::ordered_json instances = nlohmann::ordered_json::array();
  for (const auto& i : store.instances)
    instances.push_back({{"id", i.id}, {"name", i.name}, {"address", i.address}});
  nlohmann::ordered_json doc;
  doc["instances"] = std::move(instances);
  doc["active"] = store.active;
  // Two-space indentation, ": " between name and value, "[]" for an empty list, control
  // characters as \b \t \n \f \r or \u00xx, everything else (non-ASCII included) as UTF-8.
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

// The store file and the legacy file are the user's, and whatever sits under their names is
// read only when it is a regular file of a sensible size. A directory, a FIFO (which would block
// the open or the read), a device such as /dev/zero (endless) or a huge file counts as
// unreadable, as does any read error; nothing here throws.
constexpr std::size_t kMaxFileBytes = std::size_t(64) << 20;

std::optional<std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || std::uintmax_t(st.st_size) > kMaxFileBytes) {
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      if (bytes.size() > kMaxFileBytes) break;  // grew past the limit while being read
      bytes.resize(std::min(kMaxFileBytes + 1, bytes.size() + 4096));
    }
    ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (used > kMaxFileBytes) return std::nullopt;
  bytes.resize(used);
  return bytes;
}

// Where a save of `file` must write: the file itself, or, when it is a symbolic link, the file
// the chain of links ends at (which need not exist yet), so the link stays a link.
fs::path save_target(const fs::path& file) {
  fs::path target = file;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(target, ec))) return target;
    fs::path next = fs::read_symlink(target, ec);
    if (ec) return target;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target;  // a loop of links: the write below fails, as a failed save should
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// What a newly created file would get. The umask is read from the system where it says it:
// setting it to read it back would hold for every thread meanwhile.
mode_t new_file_mode() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Umask:")) return 0666 & ~mode_t(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Replaces the file atomically: a temporary file in the same directory is written and flushed,
// then renamed over the old one, so a crash leaves the old or the new file, never a part.
bool replace_file(const fs::path& target, std::string_view data) {
  std::string tmpl = (target.parent_path() / (target.filename().string() + ".tmp-XXXXXX")).string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : new_file_mode();
  bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, data) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(tmpl.c_str(), target.c_str()) == 0) {
    int dfd = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      (void)::fsync(dfd);  // the rename is durable once the directory is flushed; best effort
      ::close(dfd);
    }
    return true;
  }
  ::unlink(tmpl.c_str());
  return false;
}

// Moves an unreadable store file to "instances.json.unreadable-<UTC time>" in the same
// directory, never over an existing file. True when nothing is left in the way.
bool move_unreadable_aside(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return true;
  if (auto bytes = read_file(file); bytes && parse_store_file(*bytes)) return true;  // readable now
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string base = file.filename().string() + ".unreadable-" + stamp;
  for (int n = 0; n < 1000; ++n) {
    fs::path aside = file.parent_path() / (n == 0 ? base : base + "-" + std::to_string(n));
    // link+unlink never overwrites an existing name. Where hard links are not possible (a
    // directory, file systems without them), renameat2 with RENAME_NOREPLACE does the same.
    if (::link(file.c_str(), aside.c_str()) == 0) {
      ::unlink(file.c_str());
      return true;
    }
    if (errno != EEXIST && ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
      return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace

void save_store(const fs::path& dir, Store& store) {
  std::error_code ec;
  fs::create_directories(dir, ec);  // a failure shows in the write below
  const fs::path file = dir / STORE_FILE;
  // Never write over a file that was unreadable at start-up: it may hold the user's list.
  if (store.unreadable_file_on_disk) {
    if (!move_unreadable_aside(file)) return;
    // Out of the way now: later saves write without reading the file first.
    store.unreadable_file_on_disk = false;
  }
  // Through a link, its target is replaced, in the target's directory.
  (void)replace_file(save_target(file), store_file_text(store));  // failures are ignored; the next refresh retries
}

// ---- Reading ---------------------------------------------------------------------------------

namespace {

using Json = nlohmann::json;

std::optional<std::string> as_string(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

std::optional<Instance> as_instance(const Json& v) {
  if (v.is_object()) {
    auto id = v.find("id"), name = v.find("name"), address = v.find("address");
    if (id == v.end() || name == v.end() || address == v.end()) return std::nullopt;
    auto i = as_string(*id), n = as_string(*name), a = as_string(*address);
    if (!i || !n || !a) return std::nullopt;
    return Instance{*i, *n, *a};
  }
  if (v.is_array() && v.size() == 3) {
    auto i = as_string(v[0]), n = as_string(v[1]), a = as_string(v[2]);
    if (!i || !n || !a) return std::nullopt;
    return Instance{*i, *n, *a};
  }
  return std::nullopt;
}

std::optional<std::vector<Instance>> as_instances(const Json& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<Instance> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto i = as_instance(e);
    if (!i) return std::nullopt;
    out.push_back(std::move(*i));
  }
  return out;
}

}  // namespace

std::optional<Store> parse_store_file(std::string_view bytes) {
  // The parser would skip a byte-order mark; strict reading treats it as content.
  // The parser also stops at a NUL, which JSON text never holds, and would ignore what follows.
  if (bytes.starts_with("\xEF\xBB\xBF") || !is_valid_utf8(bytes) || bytes.find('\0') != std::string_view::npos)
    return std::nullopt;
  // A member name that occurs twice in one object makes the file unreadable.
  std::vector<std::set<std::string>> keys;
  bool duplicate = false;
  auto check = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) keys.emplace_back();
    else if (event == Json::parse_event_t::object_end) keys.pop_back();
    else if (event == Json::parse_event_t::key && !keys.back().insert(parsed.get<std::string>()).second)
      duplicate = true;
    return true;
  };
  Json doc = Json::parse(bytes.begin(), bytes.end(), check, /*allow_exceptions=*/false, /*ignore_comments=*/false);
  if (doc.is_discarded() || duplicate) return std::nullopt;

  Store store;
  if (doc.is_object()) {
    auto instances = doc.find("instances");
    if (instances == doc.end()) return std::nullopt;
    auto list = as_instances(*instances);
    if (!list) return std::nullopt;
    store.instances = std::move(*list);
    if (auto active = doc.find("active"); active != doc.end()) {
      auto a = as_string(*active);
      if (!a) return std::nullopt;
      store.active = *a;
    }
    return store;
  }
  if (doc.is_array() && (doc.size() == 1 || doc.size() == 2)) {
    auto list = as_instances(doc[0]);
    if (!list) return std::nullopt;
    store.instances = std::move(*list);
    if (doc.size() == 2) {
      auto a = as_string(doc[1]);
      if (!a) return std::nullopt;
      store.active = *a;
    }
    return store;
  }
  return std::nullopt;
}

namespace {

// Removes what a save killed between creating and renaming its temporary file left behind:
// regular files named "<name>.tmp-" and six characters, as replace_file makes them.
void remove_stale_temporaries(const fs::path& file) {
  const std::string prefix = file.filename().string() + ".tmp-";
  std::error_code ec;
  for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == fs::file_type::regular) fs::remove(it->path(), type_ec);
  }
}

}  // namespace

Store load_store_from(const fs::path& dir) {
  const fs::path file = dir / STORE_FILE;
  remove_stale_temporaries(file);
  if (fs::path target = save_target(file); target != file) remove_stale_temporaries(target);
  std::optional<std::string> bytes = read_file(file);
  if (bytes) {
    if (auto store = parse_store_file(*bytes)) {
      if (store->instances.empty()) {
        store->active.clear();
      } else {
        bool found = false;
        for (const auto& i : store->instances) found = found || i.id == store->active;
        if (!found) store->active = store->instances.front().id;
      }
      return std::move(*store);
    }
  }
  Store store;
  std::error_code ec;
  store.unreadable_file_on_disk = fs::exists(fs::symlink_status(file, ec));
  auto legacy = read_file(dir / LEGACY_ADDRESS_FILE);
  if (!legacy || !is_valid_utf8(*legacy)) return store;
  if (std::holds_alternative<Instance>(add_to_store(store, "", *legacy))) save_store(dir, store);
  return store;
}

Store load_store(const shell::AppHandle& app) {
  auto dir = config_dir(app);
  if (!dir) return Store{};
  return load_store_from(*dir);
}

// ---- Addresses -------------------------------------------------------------------------------

OrMessage<Url> normalize_address(std::string_view text) {
  std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::string("Bitte eine Adresse eingeben.");
  std::string candidate = trimmed.find("://") != std::string_view::npos ? std::string(trimmed)
                                                                          : "https://" + std::string(trimmed);
  auto url = Url::parse(candidate);
  // An empty host (as in "file:///x") names no server, like a missing one.
  auto host = url ? url->host_text() : std::nullopt;
  if (!host || host->empty()) return std::string("Die Adresse ist nicht lesbar.");
  if (url->scheme() == "https") return std::move(*url);
  if (url->scheme() == "http" && (*host == "localhost" || *host == "127.0.0.1")) return std::move(*url);
  return std::string("Bitte eine Adresse mit https:// angeben.");
}

bool same_site(const Url& a, const Url& b) {
  if (a.host_text() != b.host_text()) return false;
  auto effective = [](const Url& u) { return u.port() ? u.port() : Url::default_port(u.scheme()); };
  return effective(a) == effective(b);
}

OrMessage<Instance> add_to_store(Store& store, std::string_view name, std::string_view address) {
  auto normalized = normalize_address(address);
  if (auto* message = std::get_if<std::string>(&normalized)) return *message;
  const Url& url = std::get<Url>(normalized);

  for (const auto& existing : store.instances) {
    auto stored = normalize_address(existing.address);
    if (auto* u = std::get_if<Url>(&stored); u && same_site(*u, url))
      return std::string("Diese Adresse gibt es schon in der Leiste.");
  }

  std::string display;
  if (std::string_view trimmed = trim_white_space(name); !trimmed.empty()) {
    display = std::string(take_code_points(trimmed, NAME_MAX_CHARS));
  } else {
    const std::string host = url.host_text().value_or("");
    std::string_view rest = host;
    while (rest.starts_with("www.")) rest.remove_prefix(4);
    display = std::string(rest);
  }

  std::string id;
  auto taken = [&](const std::string& candidate) {
    for (const auto& i : store.instances)
      if (i.id == candidate) return true;
    return false;
  };
  do {
    char buf[10];
    std::snprintf(buf, sizeof buf, "i%08x", platform::random::next_u32());
    id = buf;
  } while (taken(id));  // ids name web views and menu entries, so they stay unique

  Instance instance{id, std::move(display), url.href()};
  store.active = instance.id;
  store.instances.push_back(instance);
  return instance;
}

}  // namespace velmora::frame
