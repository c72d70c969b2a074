#include "config/frame_context.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "config/grant.h"
#include "platform/semver/semver.h"

// Generated at build time (see CMakeLists.txt).
extern const std::basic_string_view<std::uint8_t> velmora_index_html_br;    // web/index.html, brotli
extern const std::basic_string_view<std::uint8_t> velmora_window_icon_rgba;  // app/icons/32x32.png
extern const std::string_view velmora_updater_pubkey_base64;  // base64 of the minisign key file
extern const std::string_view velmora_api_core_js;
extern const std::string_view velmora_api_dialog_js;
extern const std::string_view velmora_api_opener_js;
extern const std::string_view velmora_api_updater_js;

namespace velmora::config {

namespace {

constexpr std::uint32_t kIconSize = 32;

shell::FrameConfig frame_config() {
  shell::FrameConfig config;
  config.product_name = kProductName;
  config.app_version = kAppVersion;
  config.bundle_identifier = kBundleIdentifier;
  // Relative to the native application's directory (app/): the rail page lives in web/ beside
  // it, and web/index.html is what embedded_assets() holds.
  config.frontend_dir = "../web";
  // The shell adds api_scripts to every page; the rail page calls the frame through them.
  config.global_api = true;
  // No CSP (the rail page's inline script and style must run), no prototype freeze, plain
  // bridge, no protocol serving local files: the defaults of SecurityConfig, spelled out.
  config.security = shell::SecurityConfig{
      .csp = std::nullopt,
      .dev_csp = std::nullopt,
      .freeze_prototype = false,
      .isolation = false,
      .asset_protocol = false,
  };
  // Packaging only.
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  config.minimum_macos_version = "10.13";

  // The only service block. Keys in this order; anything not set takes the updater's defaults.
  nlohmann::ordered_json updater = nlohmann::ordered_json::object();
  updater["endpoints"] = nlohmann::ordered_json::array({std::string(kUpdateEndpoint)});
  updater["pubkey"] = std::string(velmora_updater_pubkey_base64);
  updater["windows"] = nlohmann::ordered_json{{"installMode", "passive"}};
  config.services = nlohmann::ordered_json::object();
  config.services["updater"] = std::move(updater);
  return config;
}

shell::PackageInfo package_info() {
  std::optional<platform::semver::Version> version = platform::semver::parse(kAppVersion);
  if (!version) throw std::runtime_error("the application version \"" + std::string(kAppVersion) + "\" does not parse");
  return shell::PackageInfo{
      .name = std::string(kProductName),
      .version = std::move(*version),
      .package_authors = {},
      .package_description = "Velmora Desktop-Rahmen",
      .package_name = "velmora-desktop",
  };
}

}  // namespace

shell::EmbeddedAssets embedded_assets() {
  return shell::EmbeddedAssets({shell::EmbeddedAsset{.path = "/index.html", .brotli = velmora_index_html_br}});
}

shell::FrameContext build_frame_context(shell::EmbeddedAssets assets) {
  shell::FrameConfig config = frame_config();
  shell::PackageInfo package = package_info();
  shell::CommandGrant grant = build_command_grant();
  return shell::FrameContext{
      .config = std::move(config),
      .package_info = std::move(package),
      // The build checked the PNG's size, so these are always 32 * 32 * 4 bytes.
      .default_window_icon = shell::Icon{.width = kIconSize, .height = kIconSize, .rgba = velmora_window_icon_rgba},
      .embedded_assets = std::move(assets),
      .command_grant = std::move(grant),
      // In the order the shell adds them: the core script creates the API object, the others
      // add their member to it.
      .api_scripts = {velmora_api_core_js, velmora_api_dialog_js, velmora_api_opener_js, velmora_api_updater_js},
  };
}

}  // namespace velmora::config
