/*
 * Exercises check_for_updates, update_endpoint and remove_update_leftovers against a FakeService,
 * whose lambdas return preset outcomes and record each call, and against the shell double from
 * fixture.h, which records every dialog and answers it through a preset callback. Each test sets
 * VELMORA_UPDATE_URL through EndpointVariable, builds a fresh shell, captures standard error
 * around the check, and compares the log line and the recorded dialogs. The interactive flag
 * decides whether a "no update" or failure result is shown, while an offer is shown in both modes.
 * Consent (answer 0) leads to install and then restart. One test swaps in the real service behind
 * a local HTTPS server to check the refusal for a copy that cannot install.
 */
#include "updates/check.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "fixture.h"
#include "update_fixture.h"

namespace velmora::updates {
namespace {

namespace updater = platform::updater;
using shell::MessageDialog;

// VELMORA_UPDATE_URL for one test: unset, or set to the given bytes.
class EndpointVariable {
 public:
  // Overwrite flag 1 replaces any value left by an earlier case, and nullopt unsets the variable
  // so update_endpoint falls back to its default.
  explicit EndpointVariable(std::optional<std::string> value) {
    if (value)
      ::setenv("VELMORA_UPDATE_URL", value->c_str(), 1);
    else
      ::unsetenv("VELMORA_UPDATE_URL");
  }
  // Always unsets on scope exit, so no test leaks the variable into the next; a value set before
  // the test is not restored.
  ~EndpointVariable() { ::unsetenv("VELMORA_UPDATE_URL"); }
};

// A service that answers with a fixed outcome and records what it was asked.
struct FakeService {
  // The default is NoUpdate, so a check logs Ok(None) unless the test sets an update or a Failure.
  updater::CheckOutcome outcome = updater::NoUpdate{};
  // nullopt means the installation succeeded; a Failure makes check_for_updates report it and skip
  // the restart, as the failed-installation test expects.
  std::optional<updater::Failure> install_result;
  std::vector<std::string> endpoints;
  std::vector<updater::Config> configs;
  std::vector<updater::Update> installs;
  int restarts = 0;

  // The lambdas capture this, so the returned UpdaterService must not outlive the FakeService; the
  // vectors fill as the code under test calls them. remove_leftovers is not set here.
  UpdaterService service() {
    return UpdaterService{
        .check =
            [this](const updater::Config& config, const std::string& endpoint) {
              configs.push_back(config);
              endpoints.push_back(endpoint);
              return outcome;
            },
        .download_and_install =
            [this](const updater::Config&, const updater::Update& update) {
              installs.push_back(update);
              return install_result;
            },
        .restart = [this](const shell::AppHandle&) { ++restarts; },
        .installable = [this](const updater::Config&) { return refusal; },
    };
  }
  // Read by installable at call time; nullopt means this copy can install.
  std::optional<updater::Failure> refusal;  // why this copy could not install an update
};

// An update from 0.4.4, the version make_shell configures, to 0.5.0; the download URL and
// signature are checked later to reach download_and_install unchanged.
updater::Update offered_050() {
  return updater::Update{.version = "0.5.0",
                         .current_version = "0.4.4",
                         .download_url = "https://velmora.app/download/velmora-0.5.0.tar.gz",
                         .signature = "U0lH"};
}

struct Checked {
  std::string log;
  std::vector<MessageDialog> dialogs;
};

// Stderr is captured only around the one call, so log holds only what the check wrote; the dialogs
// are read after the call returns.
Checked run_check(testing::ShellDouble& shell, FakeService& fake, bool interactive) {
  ::testing::internal::CaptureStderr();
  check_for_updates(shell.handle(), interactive, fake.service());
  return {::testing::internal::GetCapturedStderr(), shell.dialogs()};
}

TEST(UpdateCheck, EndpointComesFromTheVariableWhenItIsUtf8) {
  // An unset variable gives the built-in default, and any set value is used byte for byte, even
  // when empty or padded. A value holding the invalid UTF-8 byte 0xff falls back to the default as
  // if unset, while valid non-ASCII UTF-8 is kept.
  struct Case {
    std::optional<std::string> value;
    std::string endpoint;
  } cases[] = {
      {std::nullopt, "https://velmora.app/download/latest.json"},
      {"https://updates.example/latest.json", "https://updates.example/latest.json"},
      {"", ""},
      {"  https://x.example/ ", "  https://x.example/ "},  // no trimming
      {"https://x.example/\xff", "https://velmora.app/download/latest.json"},
      {"https://bücher.example/", "https://bücher.example/"},
  };
  for (const auto& c : cases) {
    EndpointVariable env(c.value);
    EXPECT_EQ(update_endpoint(), c.endpoint) << c.value.value_or("<unset>");
  }
}

// None of the three texts is an absolute URL; an empty fake.endpoints proves the service's check
// is never called, and the log still quotes the raw text before the fixed error.
TEST(UpdateCheck, EndpointThatIsNoAbsoluteUrlFailsWithoutAskingTheService) {
  for (const char* endpoint : {"", "latest.json", "/download/latest.json"}) {
    for (bool interactive : {true, false}) {
      // Set inside the inner loop, so each iteration re-sets the variable that the previous
      // iteration's destructor removed.
      EndpointVariable env(endpoint);
      auto shell = test::make_shell();
      FakeService fake;
      Checked c = run_check(*shell, fake, interactive);
      EXPECT_TRUE(fake.endpoints.empty());
      EXPECT_EQ(c.log, "Update-Prüfung " + std::string(endpoint) +
                           ": Err(\"Updater does not have any endpoints set.\")\n");
      if (interactive) {
        ASSERT_EQ(c.dialogs.size(), 1u);
        EXPECT_EQ(c.dialogs[0].title, "Velmora");
        EXPECT_EQ(c.dialogs[0].message, "Die Prüfung auf Updates ging nicht: Updater does not have any endpoints set.");
        EXPECT_EQ(c.dialogs[0].level, MessageDialog::Level::Warning);
      } else {
        EXPECT_TRUE(c.dialogs.empty());
      }
    }
  }
}

// No service is passed, so the default real service runs, and its own error text for the http
// scheme reaches both log and dialog unchanged.
TEST(UpdateCheck, TheRealServiceRefusesAnEndpointThatIsNotHttps) {
  EndpointVariable env("http://127.0.0.1:9/latest.json");
  auto shell = test::make_shell();
  ::testing::internal::CaptureStderr();
  check_for_updates(shell->handle(), true);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Update-Prüfung http://127.0.0.1:9/latest.json: "
            "Err(\"The configured updater endpoint must use a secure protocol like `https`.\")\n");
  ASSERT_EQ(shell->dialogs().size(), 1u);
  EXPECT_EQ(shell->dialogs()[0].message,
            "Die Prüfung auf Updates ging nicht: The configured updater endpoint must use a secure protocol like `https`.");
}

TEST(UpdateCheck, TheServiceIsConfiguredForExactlyThisEndpoint) {
  EndpointVariable env("HTTPS://Updates.Example:443/a/../latest.json");
  auto shell = test::make_shell();
  FakeService fake;
  Checked c = run_check(*shell, fake, false);
  // The service gets the parsed URL; the log shows the text as it was set.
  ASSERT_EQ(fake.endpoints, std::vector<std::string>{"https://updates.example/latest.json"});
  EXPECT_EQ(c.log, "Update-Prüfung HTTPS://Updates.Example:443/a/../latest.json: Ok(None)\n");
  // at(0) throws if the service was never called, instead of reading past an empty vector.
  const updater::Config& config = fake.configs.at(0);
  EXPECT_EQ(config.pubkey, "UFVCS0VZ");
  EXPECT_EQ(config.current_version, "0.4.4");
  EXPECT_EQ(config.target, "linux");
  EXPECT_EQ(config.arch, "x86_64");
  EXPECT_EQ(config.bundle_type, "app");
  // The executable is compared with the running test binary's path, read through /proc/self/exe.
  EXPECT_EQ(config.executable, std::filesystem::read_symlink("/proc/self/exe"));
}

// A background check with no update shows nothing; a menu check shows an Info note with the
// current version over "main".
TEST(UpdateCheck, NoUpdateSpeaksOnlyWhenAsked) {
  EndpointVariable env(std::nullopt);
  for (bool interactive : {true, false}) {
    auto shell = test::make_shell();
    FakeService fake;
    Checked c = run_check(*shell, fake, interactive);
    EXPECT_EQ(c.log, "Update-Prüfung https://velmora.app/download/latest.json: Ok(None)\n");
    if (interactive) {
      ASSERT_EQ(c.dialogs.size(), 1u);
      EXPECT_EQ(c.dialogs[0].title, "Velmora");
      EXPECT_EQ(c.dialogs[0].message, "Du hast die neueste Version (0.4.4).");
      EXPECT_EQ(c.dialogs[0].level, MessageDialog::Level::Info);
      EXPECT_TRUE(c.dialogs[0].buttons.empty());
      EXPECT_EQ(c.dialogs[0].parent, "main");
    } else {
      EXPECT_TRUE(c.dialogs.empty());
    }
  }
}

// The message holds quotes and a newline: the log escapes them as \" and \n through log_quote,
// while the dialog shows the raw text.
TEST(UpdateCheck, ServiceFailureIsLoggedEscapedAndShownAsItIs) {
  EndpointVariable env("https://updates.example/latest.json");
  const std::string message = "invalid value for `pub_date`: \"yesterday\"\nline 2";
  for (bool interactive : {true, false}) {
    auto shell = test::make_shell();
    FakeService fake;
    fake.outcome = updater::Failure{message};
    Checked c = run_check(*shell, fake, interactive);
    EXPECT_EQ(c.log,
              "Update-Prüfung https://updates.example/latest.json: "
              "Err(\"invalid value for `pub_date`: \\\"yesterday\\\"\\nline 2\")\n");
    ASSERT_EQ(c.dialogs.size(), interactive ? 1u : 0u);
    if (interactive) {
      EXPECT_EQ(c.dialogs[0].message, "Die Prüfung auf Updates ging nicht: " + message);
    }
  }
}

TEST(UpdateCheck, ServiceThatThrowsCountsAsAFailure) {
  EndpointVariable env("https://updates.example/latest.json");
  auto shell = test::make_shell();
  FakeService fake;
  UpdaterService service = fake.service();
  // Only check is replaced after service(), so the other lambdas still record into fake.
  service.check = [](const updater::Config&, const std::string&) -> updater::CheckOutcome {
    throw std::runtime_error("boom");
  };
  ::testing::internal::CaptureStderr();
  check_for_updates(shell->handle(), true, service);
  // The exception's what() text becomes the failure message in both log and dialog.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Update-Prüfung https://updates.example/latest.json: Err(\"boom\")\n");
  ASSERT_EQ(shell->dialogs().size(), 1u);
  EXPECT_EQ(shell->dialogs()[0].message, "Die Prüfung auf Updates ging nicht: boom");
}

// A failure outside the check itself is not swallowed: one line on standard error says what
// failed, and nothing else changes.
TEST(UpdateCheck, FailuresBesideTheCheckAreLogged) {
  EndpointVariable env("https://updates.example/latest.json");
  auto shell = test::make_shell();
  FakeService fake;
  fake.outcome = offered_050();
  UpdaterService service = fake.service();
  // installable throws instead of returning; the check line is still written first, then a second
  // line for the install-folder step.
  service.installable = [](const updater::Config&) -> std::optional<updater::Failure> {
    throw std::runtime_error("cannot read \"/opt/velmora\"");
  };
  ::testing::internal::CaptureStderr();
  check_for_updates(shell->handle(), false, service);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Update-Prüfung https://updates.example/latest.json: Ok(Some(\"0.5.0\"))\n"
            "Update-Installationsordner: Err(\"cannot read \\\"/opt/velmora\\\"\")\n");
  EXPECT_TRUE(shell->dialogs().empty());  // judged as a copy that cannot install: nothing offered
  EXPECT_TRUE(fake.installs.empty());

  // FakeService::service leaves remove_leftovers unset, so the test assigns one that throws.
  service.remove_leftovers = [](const updater::Config&) { throw std::runtime_error("Permission denied"); };
  ::testing::internal::CaptureStderr();
  remove_update_leftovers(shell->handle(), service);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Update-Aufräumen: Err(\"Permission denied\")\n");
  // Without a failure, nothing is written.
  int cleaned = 0;
  // Counts calls to show that remove_update_leftovers calls it exactly once and logs nothing on
  // success.
  service.remove_leftovers = [&](const updater::Config&) { ++cleaned; };
  ::testing::internal::CaptureStderr();
  remove_update_leftovers(shell->handle(), service);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(cleaned, 1);
}

TEST(UpdateCheck, OfferComesUpInBothModesAndLaterChangesNothing) {
  EndpointVariable env("https://updates.example/latest.json");
  for (bool interactive : {true, false}) {
    auto shell = test::make_shell();
    // Index 1 is the second button, "Später"; declining leaves installs and restarts at zero in
    // both modes.
    shell->set_dialog_answer([](const MessageDialog&) { return std::optional<std::size_t>(1); });  // "Später"
    FakeService fake;
    fake.outcome = offered_050();
    Checked c = run_check(*shell, fake, interactive);
    EXPECT_EQ(c.log, "Update-Prüfung https://updates.example/latest.json: Ok(Some(\"0.5.0\"))\n");
    ASSERT_EQ(c.dialogs.size(), 1u);
    EXPECT_EQ(c.dialogs[0].title, "Neue Version von Velmora");
    EXPECT_EQ(c.dialogs[0].message,
              "Version 0.5.0 ist da (du hast 0.4.4). Jetzt aktualisieren? Die App startet danach neu.");
    EXPECT_EQ(c.dialogs[0].level, MessageDialog::Level::Info);
    EXPECT_EQ(c.dialogs[0].buttons, (std::vector<std::string>{"Jetzt aktualisieren", "Später"}));
    EXPECT_EQ(c.dialogs[0].parent, "main");
    EXPECT_TRUE(fake.installs.empty());
    EXPECT_EQ(fake.restarts, 0);
  }
}

// This test program runs from the build folder, which carries no installation marker, like a
// copy from a distribution's package: a newer version is found and logged, but never offered.
TEST(UpdateCheck, ACopyThatCannotInstallIsOfferedNothingAndToldWhyOnlyWhenItAsked) {
  velmora::test::TempFolder work;
  velmora::test::HttpsServer server(work.path() / "server");
  server.route("/latest.json", 200,
               R"({"version":"0.5.0","url":"https://127.0.0.1/velmora-0.5.0.tar.gz","signature":"U0lH"})");
  ::setenv("SSL_CERT_FILE", server.ca_file().c_str(), 1);
  EndpointVariable env(server.url("/latest.json"));
  // Background first, then menu; SCOPED_TRACE labels any failure with the mode.
  for (bool interactive : {false, true}) {
    SCOPED_TRACE(interactive ? "menu" : "background");
    auto shell = test::make_shell();
    // Answer 0 would consent if an offer appeared, so installs and restarts staying at zero prove
    // none was shown.
    shell->set_dialog_answer([](const MessageDialog&) { return std::optional<std::size_t>(0); });
    // The real check and installable run, while install and restart are replaced by counters so
    // nothing is installed or restarted.
    UpdaterService service = UpdaterService::real();
    int installs = 0, restarts = 0;
    service.download_and_install = [&](const updater::Config&, const updater::Update&) {
      ++installs;
      return std::optional<updater::Failure>{};
    };
    service.restart = [&](const shell::AppHandle&) { ++restarts; };
    ::testing::internal::CaptureStderr();
    check_for_updates(shell->handle(), interactive, service);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Update-Prüfung " + server.url("/latest.json") + ": Ok(Some(\"0.5.0\"))\n");
    if (interactive) {
      ASSERT_EQ(shell->dialogs().size(), 1u);
      EXPECT_EQ(shell->dialogs()[0].title, "Velmora");
      EXPECT_EQ(shell->dialogs()[0].message,
                "Version 0.5.0 ist da, aber diese Kopie von Velmora wird so aktualisiert, wie sie installiert wurde.");
      EXPECT_EQ(shell->dialogs()[0].level, MessageDialog::Level::Info);
      EXPECT_EQ(shell->dialogs()[0].parent, "main");
    } else {
      EXPECT_TRUE(shell->dialogs().empty());
    }
    EXPECT_EQ(installs, 0);
    EXPECT_EQ(restarts, 0);
  }
  ::unsetenv("SSL_CERT_FILE");
}

// In background mode with consent, the offered update reaches install unchanged, restart follows
// once, and only the offer dialog appears.
TEST(UpdateCheck, ConsentInstallsThenRestartsWithoutAnotherDialog) {
  EndpointVariable env("https://updates.example/latest.json");
  auto shell = test::make_shell();
  shell->set_dialog_answer([](const MessageDialog&) { return std::optional<std::size_t>(0); });
  FakeService fake;
  fake.outcome = offered_050();
  Checked c = run_check(*shell, fake, false);
  ASSERT_EQ(fake.installs.size(), 1u);
  EXPECT_EQ(fake.installs[0].download_url, "https://velmora.app/download/velmora-0.5.0.tar.gz");
  EXPECT_EQ(fake.installs[0].signature, "U0lH");
  EXPECT_EQ(fake.restarts, 1);
  EXPECT_EQ(c.dialogs.size(), 1u);  // the offer only
}

// An install failure adds a second, Warning dialog in both modes, and restart is never called.
TEST(UpdateCheck, FailedInstallationIsReportedInBothModesAndTheAppKeepsRunning) {
  EndpointVariable env("https://updates.example/latest.json");
  for (bool interactive : {true, false}) {
    auto shell = test::make_shell();
    shell->set_dialog_answer([](const MessageDialog&) { return std::optional<std::size_t>(0); });
    FakeService fake;
    fake.outcome = offered_050();
    fake.install_result = updater::Failure{"The signature verification failed"};
    Checked c = run_check(*shell, fake, interactive);
    EXPECT_EQ(fake.restarts, 0);
    ASSERT_EQ(c.dialogs.size(), 2u);
    EXPECT_EQ(c.dialogs[1].title, "Velmora");
    EXPECT_EQ(c.dialogs[1].message, "Das Update ging nicht: The signature verification failed");
    EXPECT_EQ(c.dialogs[1].level, MessageDialog::Level::Warning);
  }
}

// After end_loop the offer cannot be shown, so the wait yields no answer; this counts as
// declining, and the check line is still logged.
TEST(UpdateCheck, AnOfferThatCannotBeShownIsDeclined) {
  EndpointVariable env("https://updates.example/latest.json");
  auto shell = test::make_shell();
  shell->set_dialog_answer([](const MessageDialog&) { return std::optional<std::size_t>(0); });
  shell->end_loop();
  FakeService fake;
  fake.outcome = offered_050();
  Checked c = run_check(*shell, fake, false);
  EXPECT_TRUE(c.dialogs.empty());
  EXPECT_TRUE(fake.installs.empty());
  EXPECT_EQ(c.log, "Update-Prüfung https://updates.example/latest.json: Ok(Some(\"0.5.0\"))\n");
}

// Two checks on separate threads both consent; the first install blocks until released, and most
// records the peak number of installs running at once, so most == 1 shows the second install
// waited for the first.
TEST(UpdateCheck, TwoConsentsInstallOneAfterTheOther) {
  EndpointVariable env("https://updates.example/latest.json");
  auto shell = test::make_shell();
  shell->set_dialog_answer([](const MessageDialog&) { return std::optional<std::size_t>(0); });
  std::atomic<int> running{0}, most{0}, installs{0};
  std::promise<void> first_may_end;
  std::shared_future<void> release = first_may_end.get_future().share();
  std::promise<void> first_started;
  UpdaterService service{
      .check = [](const updater::Config&, const std::string&) -> updater::CheckOutcome { return offered_050(); },
      .download_and_install =
          [&](const updater::Config&, const updater::Update&) -> std::optional<updater::Failure> {
        // now counts the running installs including this one.
        int now = ++running;
        most = std::max(most.load(), now);
        // Only the first install signals and then blocks; the second returns at once.
        if (++installs == 1) {
          first_started.set_value();
          release.wait();
        }
        --running;
        // Returning a Failure keeps restart out of the picture; each check then shows a failure
        // dialog.
        return updater::Failure{"disk full"};
      },
      .restart = [](const shell::AppHandle&) {},
      .installable = [](const updater::Config&) { return std::optional<updater::Failure>{}; },
  };
  ::testing::internal::CaptureStderr();
  std::thread a([&] { check_for_updates(shell->handle(), false, service); });
  // Thread b starts only once thread a is inside its install.
  first_started.get_future().wait();
  std::thread b([&] { check_for_updates(shell->handle(), false, service); });
  // The second check reaches its consent while the first still installs.
  while (shell->dialogs().size() < 2) std::this_thread::yield();
  first_may_end.set_value();
  a.join();
  b.join();
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(installs, 2);
  EXPECT_EQ(most, 1);
}

}  // namespace
}  // namespace velmora::updates
