#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/url/url.h"
#include "shell/shell.h"

namespace velmora::frame {

inline constexpr std::size_t NAME_MAX_CHARS = 60;
inline constexpr std::string_view STORE_FILE = "instances.json";
inline constexpr std::string_view LEGACY_ADDRESS_FILE = "address.txt";

struct Instance {
  std::string id;       // "i" + 8 lowercase hex digits
  std::string name;
  std::string address;  // normalised absolute URL
  friend bool operator==(const Instance&, const Instance&) = default;
};

struct Store {
  std::vector<Instance> instances;
  std::string active;  // id of the instance shown; empty when none
  // Set when "instances.json" existed but could not be read at start-up: the file is the
  // user's data, so the next save first moves it aside instead of writing over it, and clears
  // the flag once it is out of the way. Not saved.
  bool unreadable_file_on_disk = false;

  friend bool operator==(const Store& a, const Store& b) {
    return a.instances == b.instances && a.active == b.active;
  }
};

// A German message for the user, or a parsed URL.
template <class T>
using OrMessage = std::variant<T, std::string>;

std::optional<std::filesystem::path> config_dir(const shell::AppHandle& app);
Store load_store(const shell::AppHandle& app);
// Writes the store file. When `store` records an unreadable file on disk, that file is moved
// aside first (nothing is written when it cannot be) and the record is cleared.
void save_store(const std::filesystem::path& dir, Store& store);

OrMessage<platform::url::Url> normalize_address(std::string_view text);
bool same_site(const platform::url::Url& a, const platform::url::Url& b);
OrMessage<Instance> add_to_store(Store& store, std::string_view name, std::string_view address);

// The store file's bytes: indented JSON, no final line break.
std::string store_file_text(const Store& store);
// Strict reading of the store file's bytes; nullopt when they are not a valid store.
std::optional<Store> parse_store_file(std::string_view bytes);
// Directory-independent load used by load_store.
Store load_store_from(const std::filesystem::path& dir);

}  // namespace velmora::frame
