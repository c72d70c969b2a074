#pragma once

// The updater service: asks the update endpoint for a manifest, compares versions, downloads
// the package, verifies its minisign signature and replaces the installation folder. Blocking
// calls; they run on the update threads, never on the main loop.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "platform/updater/installation.h"

namespace velmora::platform::updater {

// The processor architecture this program was built for, as update platform keys name it.
#if defined(__x86_64__)
inline constexpr const char* kBuildArch = "x86_64";
#elif defined(__aarch64__)
inline constexpr const char* kBuildArch = "aarch64";
#elif defined(__i386__)
inline constexpr const char* kBuildArch = "i686";
#elif defined(__arm__)
inline constexpr const char* kBuildArch = "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
inline constexpr const char* kBuildArch = "riscv64";
#else
inline constexpr const char* kBuildArch = "unknown";  // no release is built for it
#endif

struct Config {
  std::string pubkey;           // base64 of a two-line minisign public-key file
  std::string current_version;  // the running version, "0.4.4"
  std::string target = "linux";
  std::string arch = kBuildArch;  // the build architecture, "x86_64" on this machine
  std::string bundle_type = "app";
  // The running executable (<prefix>/bin/velmora). The installation folder that an update
  // replaces is <prefix>.
  std::filesystem::path executable;
  // Every request to the update server ends with a failure when its connection takes longer
  // than the first, or when nothing at all arrives for as long as the second.
  std::chrono::seconds connect_timeout{30};
  std::chrono::seconds stall_timeout{60};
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
// `https`." before any request, one that is not an absolute URL with "Updater does not have
// any endpoints set.". Checks may run at the same time.
CheckOutcome check(const Config& config, const std::string& endpoint);

// Downloads, verifies and installs the update. nullopt on success: the new installation is
// in place and the caller restarts the application. Fails before anything is downloaded, and
// again before anything is moved, when replacement_refusal() refuses the installation folder
// as it stands then. Installations run one at a time in the process: a second call waits for
// the first (and then installs again; whether a newer version is still on offer is the
// caller's question).
std::optional<Failure> download_and_install(const Config& config, const Update& update);

// Removes what installations killed on the way left beside the installation folder of
// `config.executable`: their working folders, one of which may hold a whole old installation.
// Only folders that carry the token the updater wrote into them for this installation go, and
// only while the installation is complete; a folder that a running installation holds (in
// this process or another copy) is left alone; so is everything beside a folder that
// installation_refusal() refuses or that is never replaced. For the start.
void remove_leftovers(const Config& config);

// Why this copy is no installation of Velmora that can update itself: its installation folder
// (followed through links) is relative, or lacks kInstallationMarker or a readable
// kInstalledFiles. nullopt when it is one; an update is then offered, and whether it may
// replace the folder is judged when it is installed (replacement_refusal).
std::optional<Failure> installation_refusal(const Config& config);

// Why an update may not replace the installation folder `folder` now, judged from what it
// holds at this moment: anything that its record does not name (other_files_message), one of
// the folders that are never replaced, or no installation that updates itself. nullopt when it
// may.
std::optional<Failure> replacement_refusal(const std::filesystem::path& folder);

}  // namespace velmora::platform::updater
