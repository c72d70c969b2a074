// The programs that the real application starts for the user (here a mail address handed to
// the default handler, and a folder opened without a file manager) get the user's environment:
// the variables that the application set for its engine stay out, the user's own stay in.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app_runner.h"
#include "loopback_server.h"
#include "platform/reveal/reveal.h"
#include "recording_browser.h"

namespace velmora::test {
namespace {

constexpr const char* kPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Starts the application with the user's own value of the painting variable (none when null),
// with OpenGL in software so that the application wants CPU painting, and gives back the
// application's own value and the environments that the two started programs saw.
struct Started {
  std::string app_value;
  std::vector<std::map<std::string, std::string>> programs;
};

Started start_programs(const char* users_value) {
  if (users_value != nullptr)
    ::setenv(kPainting, users_value, 1);
  else
    ::unsetenv(kPainting);
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  LoopbackServer server({{"/", std::string("<!doctype html><title>Start</title>")}});
  const std::string inst = store_one_instance(server.url("/"));
  RecordingBrowser browser;
  const std::filesystem::path folder = std::filesystem::path(std::getenv("HOME")) / "Ablage";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "datei.txt") << "x";

  Started started;
  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for(app, inst, "document.title === 'Start'"));
    const char* value = std::getenv(kPainting);  // set before the loop, never changed since
    started.app_value = value != nullptr ? value : "(unset)";
    eval(app, inst, "location.href = 'mailto:team@example.org'; true");
    ASSERT_TRUE(browser.wait_for(1));
    // No file manager on the test's session bus: the folder goes to the default handler.
    ASSERT_TRUE(app.run_on_main_thread([folder] { platform::reveal::reveal_file(folder / "datei.txt"); }).ok());
    ASSERT_TRUE(browser.wait_for(2));
  });
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(browser.uris(), (std::vector<std::string>{"mailto:team@example.org", folder.string()}));
  started.programs = browser.environments();
  return started;
}

TEST(AppEnvironment, ProgramsStartedForTheUserGetNoneOfTheApplicationsOwnVariables) {
  const Started started = start_programs(nullptr);
  EXPECT_EQ(started.app_value, "1");  // the engine's processes still get it
  ASSERT_EQ(started.programs.size(), 2u);
  for (const auto& environment : started.programs) {
    for (const auto& [name, value] : environment) EXPECT_FALSE(name.starts_with("VELMORA_OWN")) << name;
    EXPECT_EQ(environment.count(kPainting), 0u);
    // The user's own variables are all there.
    EXPECT_EQ(environment.at("LIBGL_ALWAYS_SOFTWARE"), "1");
    EXPECT_EQ(environment.at("HOME"), std::getenv("HOME"));
    EXPECT_EQ(environment.at("VELMORA_CONFIG_DIR"), std::getenv("VELMORA_CONFIG_DIR"));
  }
}

TEST(AppEnvironment, TheUsersOwnValueOfAnEngineVariableReachesThePrograms) {
  const Started started = start_programs("0");
  EXPECT_EQ(started.app_value, "0");
  ASSERT_EQ(started.programs.size(), 2u);
  for (const auto& environment : started.programs) EXPECT_EQ(environment.at(kPainting), "0");
}

}  // namespace
}  // namespace velmora::test
