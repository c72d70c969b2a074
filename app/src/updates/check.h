#pragma once

// When the application looks for a newer version of itself, which endpoint it asks, the one
// line each check writes to standard error, the German dialogs and what follows the user's
// consent. The conversation with the update server, the signature and the installation are the
// updater service's (platform/updater).

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/updater/updater.h"
#include "shell/shell.h"

namespace velmora::updates {

inline constexpr std::chrono::seconds FIRST_CHECK_DELAY{5};
inline constexpr std::chrono::seconds CHECK_INTERVAL{21600};
// The product's web host is a build setting; the path is fixed.
inline constexpr std::string_view DEFAULT_UPDATE_ENDPOINT = "https://velmora.app/download/latest.json";

// An update the service offers, with the configuration it was found under (installing it needs
// the same key, version and installation).
struct AvailableUpdate {
  platform::updater::Config config;
  platform::updater::Update update;
};
using FetchOutcome =
    std::variant<platform::updater::NoUpdate, AvailableUpdate, platform::updater::Failure>;

// The updater service's operations and the restart. The defaults are the real ones; tests put
// the shell double and their own service in their place.
struct UpdaterService {
  std::function<platform::updater::CheckOutcome(const platform::updater::Config&, const std::string& endpoint)> check;
  std::function<std::optional<platform::updater::Failure>(const platform::updater::Config&,
                                                          const platform::updater::Update&)>
      download_and_install;
  // Called after a successful installation. The real one asks the shell to restart and never
  // returns: the new version takes over this process.
  std::function<void(const shell::AppHandle&)> restart;
  // Why this copy cannot install an update (it runs from no installation folder of its own);
  // nullopt when it can.
  std::function<std::optional<platform::updater::Failure>(const platform::updater::Config&)> installable;
  // Removes what killed installations left beside the installation folder.
  std::function<void(const platform::updater::Config&)> remove_leftovers;

  static UpdaterService real();
};

// The body of the background update thread: first removes what killed installations left
// beside this copy's installation folder (platform::updater::remove_leftovers), then checks
// 5 s after the thread started, and again every 21600 s after the previous check returned.
// Never returns.
void background_update_loop(shell::AppHandle app);
// The start's clean-up beside the installation folder. A failure leaves everything for the next
// start and writes one line to standard error: "Update-Aufräumen: Err(<quoted message>)".
void remove_update_leftovers(const shell::AppHandle& app, const UpdaterService& service = UpdaterService::real());
// The body of a one-off thread started from the menu: one interactive check.
void menu_update_check(shell::AppHandle app);

// After an installed update whose restart failed (the new program could not be started in
// this process's place): the note that tells the user, shown once the loop has ended, and the
// process's exit status then.
inline constexpr int RESTART_FAILED_STATUS = 1;
shell::MessageDialog restart_failed_note();

// The schedule alone: sleep, check, sleep, check... `sleep` is a plain wait of the thread.
void run_update_schedule(const std::function<void(std::chrono::seconds)>& sleep, const std::function<void()>& check);

// One complete check. Writes one log line; may show dialogs and wait for them. After an
// accepted and installed update it does not return (the application restarts).
void check_for_updates(const shell::AppHandle& app, bool interactive,
                       const UpdaterService& service = UpdaterService::real());

// The endpoint of a check: VELMORA_UPDATE_URL as it stands when it is set to UTF-8 text (the
// empty text included), else DEFAULT_UPDATE_ENDPOINT.
std::string update_endpoint();

// Configures the service for exactly this endpoint and asks it.
FetchOutcome fetch_update(const shell::AppHandle& app, const std::string& endpoint,
                          const UpdaterService& service = UpdaterService::real());

// Downloads, verifies and installs; nullopt on success.
std::optional<platform::updater::Failure> install_update(const AvailableUpdate& available,
                                                         const UpdaterService& service = UpdaterService::real());

// The service's settings for this process: key, running version, build architecture and the
// running executable.
platform::updater::Config updater_config(const shell::AppHandle& app);

// What the log line says about an outcome: Ok(None), Ok(Some("<version>")) or Err("<message>").
struct UpdateCheckSummary {
  std::string text;
  static UpdateCheckSummary of(const FetchOutcome& outcome);
};

// The text between double quotes as the log line writes it: a backslash before '"' and '\',
// \0 \t \r \n for those four, \u{<hex>} for every other character that is not printable.
std::string log_quote(std::string_view text);

// "Update-Prüfung <endpoint>: <summary>\n"
std::string update_log_line(std::string_view endpoint, const UpdateCheckSummary& summary);
// "<what>: Err(<quoted message>)\n": the line for a failure outside the check itself (the
// start's clean-up, judging the installation folder).
std::string failure_log_line(std::string_view what, std::string_view message);
// Writes the line to standard error in one write, so lines of two checks never mix.
void write_log_line(const std::string& line);

}  // namespace velmora::updates
