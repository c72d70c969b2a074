#include "updates/check.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/process/executable.h"
#include "platform/url/encoding.h"
#include "platform/url/url.h"
#include "updates/dialogs.h"

namespace velmora::updates {

namespace updater = platform::updater;

namespace {

constexpr const char* kEndpointVariable = "VELMORA_UPDATE_URL";

// One installation at a time in this process: a second consent waits for the first. After a
// successful one the process restarts with the lock still held, so nothing installs again in
// the moments before the new version takes over (the service's own lock ends with the call).
std::mutex& installation_lock() {
  static std::mutex lock;
  return lock;
}

bool is_printable(UChar32 c) {
  if (c == ' ') return true;
  switch (u_charType(c)) {
    case U_UNASSIGNED:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    default:
      return true;
  }
}

void park_forever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

void restart_application(const shell::AppHandle& app) {
  app.restart();
  // The loop ends and the new executable replaces this process; this thread waits for that.
  park_forever();
}

std::string version_text(const shell::AppHandle& app) { return app.context().package_info.version.to_string(); }

}  // namespace

UpdaterService UpdaterService::real() {
  return UpdaterService{
      .check = updater::check,
      .download_and_install = updater::download_and_install,
      .restart = restart_application,
      .installable = updater::installation_refusal,
      .remove_leftovers = updater::remove_leftovers,
  };
}

// ---- Schedule --------------------------------------------------------------------------------

void run_update_schedule(const std::function<void(std::chrono::seconds)>& sleep, const std::function<void()>& check) {
  sleep(FIRST_CHECK_DELAY);
  for (;;) {
    check();
    // Counted from the check's return: an open dialog or a download adds to the period.
    sleep(CHECK_INTERVAL);
  }
}

void background_update_loop(shell::AppHandle app) {
  const auto started = std::chrono::steady_clock::now();
  // What installations killed on the way (this copy's or another's) left beside the
  // installation folder goes first; the first check still comes 5 s after the thread started.
  remove_update_leftovers(app);
  bool first = true;
  // The waits go on after an interruption for the time that remains.
  run_update_schedule(
      [&](std::chrono::seconds s) {
        if (std::exchange(first, false))
          std::this_thread::sleep_until(started + s);
        else
          std::this_thread::sleep_for(s);
      },
      [&app] { check_for_updates(app, false); });
}

void menu_update_check(shell::AppHandle app) { check_for_updates(app, true); }

void remove_update_leftovers(const shell::AppHandle& app, const UpdaterService& service) {
  try {
    service.remove_leftovers(updater_config(app));
  } catch (const std::exception& e) {
    // Left for the next start; what went wrong is said, once.
    write_log_line(failure_log_line("Update-Aufräumen", e.what()));
  }
}

// ---- One check -------------------------------------------------------------------------------

std::string update_endpoint() {
  const char* value = std::getenv(kEndpointVariable);
  if (value == nullptr || !platform::url::detail::is_valid_utf8(value)) return std::string(DEFAULT_UPDATE_ENDPOINT);
  return value;
}

updater::Config updater_config(const shell::AppHandle& app) {
  updater::Config config;
  if (const auto* settings = app.service_settings(shell::ServiceKind::Updater);
      settings != nullptr && settings->is_object()) {
    auto key = settings->find("pubkey");
    if (key != settings->end() && key->is_string()) config.pubkey = key->get<std::string>();
  }
  config.current_version = version_text(app);
  config.executable = platform::process::running_executable();
  return config;
}

FetchOutcome fetch_update(const shell::AppHandle& app, const std::string& endpoint, const UpdaterService& service) {
  auto url = platform::url::Url::parse(endpoint);
  if (!url) return updater::Failure{"Updater does not have any endpoints set."};
  updater::Config config = updater_config(app);
  updater::CheckOutcome outcome;
  try {
    outcome = service.check(config, url->href());
  } catch (const std::exception& e) {
    return updater::Failure{e.what()};
  }
  if (auto* update = std::get_if<updater::Update>(&outcome)) return AvailableUpdate{std::move(config), std::move(*update)};
  if (auto* failure = std::get_if<updater::Failure>(&outcome)) return std::move(*failure);
  return updater::NoUpdate{};
}

std::optional<updater::Failure> install_update(const AvailableUpdate& available, const UpdaterService& service) {
  try {
    return service.download_and_install(available.config, available.update);
  } catch (const std::exception& e) {
    return updater::Failure{e.what()};
  }
}

namespace {

bool can_install(const AvailableUpdate& available, const UpdaterService& service) {
  try {
    return !service.installable(available.config);
  } catch (const std::exception& e) {
    // Judged as a copy that cannot install, so nothing is offered; the reason is logged.
    write_log_line(failure_log_line("Update-Installationsordner", e.what()));
    return false;
  }
}

}  // namespace

void check_for_updates(const shell::AppHandle& app, bool interactive, const UpdaterService& service) {
  const std::string endpoint = update_endpoint();
  FetchOutcome outcome = fetch_update(app, endpoint, service);
  write_log_line(update_log_line(endpoint, UpdateCheckSummary::of(outcome)));

  if (std::holds_alternative<updater::NoUpdate>(outcome)) {
    if (interactive)
      show_update_message(app, "Du hast die neueste Version (" + version_text(app) + ").", DialogKind::Info);
    return;
  }
  if (const auto* failure = std::get_if<updater::Failure>(&outcome)) {
    if (interactive)
      show_update_message(app, "Die Prüfung auf Updates ging nicht: " + failure->message, DialogKind::Warning);
    return;
  }

  const auto& available = std::get<AvailableUpdate>(outcome);
  // A copy that runs from no installation folder of its own (a build folder, a distribution's
  // package) is updated the way it was installed: nothing to offer, a word when asked.
  if (!can_install(available, service)) {
    if (interactive)
      show_update_message(app,
                          "Version " + available.update.version +
                              " ist da, aber diese Kopie von Velmora wird so aktualisiert, wie sie installiert wurde.",
                          DialogKind::Info);
    return;
  }
  shell::MessageDialog offer = make_dialog("Version " + available.update.version + " ist da (du hast " +
                                           available.update.current_version +
                                           "). Jetzt aktualisieren? Die App startet danach neu.");
  offer.title = "Neue Version von Velmora";
  set_kind(offer, DialogKind::Info);
  offer.buttons = {"Jetzt aktualisieren", "Später"};
  if (!show_dialog_and_wait(app, std::move(offer))) return;

  std::unique_lock lock(installation_lock());
  if (auto failure = install_update(available, service)) {
    lock.unlock();
    show_update_message(app, "Das Update ging nicht: " + failure->message, DialogKind::Warning);
    return;
  }
  service.restart(app);
}

shell::MessageDialog restart_failed_note() {
  shell::MessageDialog note = make_dialog(
      "Die neue Version ist installiert, aber Velmora konnte sich nicht neu starten. Bitte starte Velmora selbst "
      "wieder.");
  set_kind(note, DialogKind::Warning);
  return note;
}

// ---- Log line --------------------------------------------------------------------------------

UpdateCheckSummary UpdateCheckSummary::of(const FetchOutcome& outcome) {
  if (const auto* available = std::get_if<AvailableUpdate>(&outcome))
    return {"Ok(Some(" + log_quote(available->update.version) + "))"};
  if (const auto* failure = std::get_if<updater::Failure>(&outcome)) return {"Err(" + log_quote(failure->message) + ")"};
  return {"Ok(None)"};
}

std::string log_quote(std::string_view text) {
  std::string out = "\"";
  for (int32_t i = 0, n = int32_t(text.size()); i < n;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\0': out += "\\0"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      default: break;
    }
    if (c < 0) {
      out += "\xEF\xBF\xBD";  // bytes that are not UTF-8 stand as U+FFFD
    } else if (is_printable(c)) {
      out.append(text.substr(std::size_t(start), std::size_t(i - start)));
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", unsigned(c));
      out += buf;
    }
  }
  out += '"';
  return out;
}

std::string update_log_line(std::string_view endpoint, const UpdateCheckSummary& summary) {
  std::string line = "Update-Prüfung ";
  line += endpoint;
  line += ": ";
  line += summary.text;
  line += '\n';
  return line;
}

std::string failure_log_line(std::string_view what, std::string_view message) {
  return std::string(what) + ": Err(" + log_quote(message) + ")\n";
}

void write_log_line(const std::string& line) {
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // standard error is gone; the check goes on without its line
    rest.remove_prefix(std::size_t(n));
  }
}

}  // namespace velmora::updates
