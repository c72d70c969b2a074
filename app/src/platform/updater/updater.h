#pragma once

// The updater service: asks the update endpoint for a manifest, compares versions, downloads
// the package, verifies its minisign signature and replaces the installation folder. Blocking
// calls; they run on the update threads, never on the main loop.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace velmora::platform::updater {

struct Config {
  std::string pubkey;           // base64 of a two-line minisign public-key file
  std::string current_version;  // the running version, "0.4.4"
  std::string target = "linux";
  std::string arch;  // the build architecture, "x86_64" on this machine
  std::string bundle_type = "app";
  // The running executable (<prefix>/bin/velmora). The installation folder that an update
  // replaces is <prefix>.
  std::filesystem::path executable;
};

struct Failure {
  std::string message;
};
struct NoUpdate {};
struct Update {
  std::string version;          // the offered version, as a semantic version text
  std::string current_version;  // the running version, as a semantic version text
  std::string download_url;
  std::string signature;  // base64 of the minisign signature file
};
using CheckOutcome = std::variant<NoUpdate, Update, Failure>;

// One check against one endpoint (an absolute URL text). An endpoint whose scheme is not
// exactly "https" fails with "The configured updater endpoint must use a secure protocol like
// `https`." before any request.
CheckOutcome check(const Config& config, const std::string& endpoint);

// Downloads, verifies and installs the update. nullopt on success: the new installation is
// in place and the caller restarts the application.
std::optional<Failure> download_and_install(const Config& config, const Update& update);

// The file, relative to the installation folder, that marks the folder as Velmora's own
// installation (written by `cmake --install`). Only a folder that carries it is ever replaced.
inline constexpr const char* kInstallationMarker = "share/velmora/installation-marker";

// The installation folder of the running program: the parent of the folder that holds the
// executable.
std::filesystem::path installation_folder(const std::filesystem::path& executable);

}  // namespace velmora::platform::updater
