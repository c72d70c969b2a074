/*
 * Builds the shell double every update test uses: Opener, Dialog and Updater services, product
 * name Velmora, version 0.4.4, the default endpoint and key for the updater, and optionally a
 * 1280×840 window "main". The log is cleared at the end, so tests see only their own calls.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "shell_double.h"

namespace velmora::updates::test {

// The double with the three services registered, version 0.4.4 and an updater key, and
// optionally the window "main".
inline std::shared_ptr<testing::ShellDouble> make_shell(bool with_main = true) {
  shell::AppSettings settings;
  settings.services = {shell::ServiceKind::Opener, shell::ServiceKind::Dialog, shell::ServiceKind::Updater};
  shell::FrameContext context;
  context.config.product_name = "Velmora";
  context.package_info.version = *platform::semver::parse("0.4.4");
  context.config.services["updater"] = {{"endpoints", {"https://velmora.app/download/latest.json"}},
                                        {"pubkey", "UFVCS0VZ"}};
  auto shell = testing::ShellDouble::make(std::move(settings), std::move(context));
  if (with_main) {
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    auto built = shell->handle().build_window({"main", "Velmora", {1280, 840}, std::nullopt});
    EXPECT_TRUE(built.ok());
  }
  shell->clear_log();
  return shell;
}

}  // namespace velmora::updates::test
