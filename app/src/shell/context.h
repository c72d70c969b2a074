#pragma once

// The record the shell is built from: the application's built-in configuration, its package
// information, icon, embedded pages, command grant and page-script API scripts. The values are
// filled in by the config module; the shell only reads them.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/semver/semver.h"

namespace velmora::shell {

struct SecurityConfig {
  std::optional<std::string> csp;      // none: pages are served without a Content-Security-Policy
  std::optional<std::string> dev_csp;  // none
  bool freeze_prototype = false;
  bool isolation = false;  // plain bridge, no isolation frame
  bool asset_protocol = false;  // no protocol serves local files to pages
};

struct FrameConfig {
  std::string product_name;
  std::string app_version;
  std::string bundle_identifier;
  std::string frontend_dir;
  bool global_api = false;
  SecurityConfig security;
  std::vector<std::string> bundle_icons;
  std::string minimum_macos_version;
  // Service settings by service name; the only block is "updater".
  nlohmann::ordered_json services = nlohmann::ordered_json::object();
};

struct PackageInfo {
  std::string name;
  platform::semver::Version version;
  std::string package_authors;
  std::string package_description;
  std::string package_name;
};

struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::basic_string_view<std::uint8_t> rgba;  // width * height * 4 bytes, rows from the top
};

struct EmbeddedAsset {
  std::string_view path;                       // "/index.html"
  std::basic_string_view<std::uint8_t> brotli;  // compressed content
};

// Files compiled into the program. Content stays compressed; every lookup decompresses it into
// a new buffer.
class EmbeddedAssets {
 public:
  EmbeddedAssets() = default;
  explicit EmbeddedAssets(std::vector<EmbeddedAsset> entries) : entries_(std::move(entries)) {}

  // Exact match on the path. Nothing for a missing path or data that does not decompress.
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;
  const std::vector<EmbeddedAsset>& entries() const { return entries_; }

 private:
  std::vector<EmbeddedAsset> entries_;
};

// What the asset protocol serves for a requested path: the exact path, then path + ".html",
// path + "/index.html", then "/index.html", so every local address shows the main page.
std::optional<std::vector<std::uint8_t>> resolve_asset(const EmbeddedAssets& assets, std::string_view path);

// ---- Command access -----------------------------------------------------------------------

enum class OriginKind { Local, Remote };

struct GrantEntry {
  OriginKind origin = OriginKind::Local;
  std::string remote_url_pattern;          // only for OriginKind::Remote (glob)
  std::vector<std::string> webview_labels;  // glob patterns on the calling web view's label
  std::vector<std::string> window_labels;   // glob patterns on the label of its window
  std::optional<std::string> scope;         // argument limits; none in this program
};

struct CommandGrant {
  std::map<std::string, std::vector<GrantEntry>> allowed;  // full command name -> entries
  std::map<std::string, std::vector<GrantEntry>> denied;
  std::map<std::string, nlohmann::json> command_scopes;
  std::vector<nlohmann::json> global_scopes;
};

struct FrameContext {
  FrameConfig config;
  PackageInfo package_info;
  Icon default_window_icon;
  EmbeddedAssets embedded_assets;
  CommandGrant command_grant;
  std::vector<std::string_view> api_scripts;
};

// Whole-string glob match: '*' any run of characters, '?' one character, case-sensitive.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace velmora::shell
