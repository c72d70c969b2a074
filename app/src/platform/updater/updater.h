#pragma once

// The updater service: asks the update endpoint for a manifest, compares versions, downloads
// the package, verifies its minisign signature and replaces the installation folder. Blocking
// calls; they run on the update threads, never on the main loop.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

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
// in place and the caller restarts the application. Fails before anything is downloaded when
// installation_refusal() refuses the installation folder. Installations run one at a time
// in the process: a second call waits for the first (and then installs again; whether a newer
// version is still on offer is the caller's question).
std::optional<Failure> download_and_install(const Config& config, const Update& update);

// Removes what installations killed on the way left beside the installation folder of
// `config.executable`: their working folders, one of which may hold a whole old installation.
// A folder that a running installation holds (in this process or another copy) is left
// alone; so is everything when installation_refusal() refuses the folder. For the start.
void remove_leftovers(const Config& config);

// The file, relative to the installation folder, that marks the folder as Velmora's own
// installation (written by `cmake --install`). Only a folder that carries it is ever replaced.
inline constexpr const char* kInstallationMarker = "share/velmora/installation-marker";

// The installation folder of the running program: the parent of the folder that holds the
// executable.
std::filesystem::path installation_folder(const std::filesystem::path& executable);

// Why an update could not replace the installation folder of `config.executable` (followed
// through links): a system prefix (/, /usr, /usr/local, /opt) or the user's home folder,
// whatever it holds; else any folder without kInstallationMarker. nullopt when it could.
std::optional<Failure> installation_refusal(const Config& config);

}  // namespace velmora::platform::updater
