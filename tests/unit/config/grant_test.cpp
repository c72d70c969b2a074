// The command grant: which service commands the rail may call.

#include "config/grant.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace velmora::config {
namespace {

// Built on first use and shared by every test in this file.
const shell::CommandGrant& grant() {
  static const shell::CommandGrant g = build_command_grant();
  return g;
}

TEST(CommandGrant, EveryEntryAdmitsOnlyTheLocalRail) {
  // 92 equals the sum of the per-family counts checked in NineCoreDefaultSetsAndNoServiceFamily:
  // 8+4+5+22+8+1+12+4+28.
  ASSERT_EQ(grant().allowed.size(), 92u);
  for (const auto& [name, entries] : grant().allowed) {
    // Each command has exactly one entry, so a second, wider entry could not slip in beside the
    // local-only one.
    ASSERT_EQ(entries.size(), 1u) << name;
    const shell::GrantEntry& entry = entries[0];
    EXPECT_EQ(entry.origin, shell::OriginKind::Local) << name;
    EXPECT_EQ(entry.remote_url_pattern, "") << name;
    EXPECT_EQ(entry.webview_labels, std::vector<std::string>{"rail"}) << name;
    EXPECT_TRUE(entry.window_labels.empty()) << name;
    EXPECT_FALSE(entry.scope.has_value()) << name;
  }
  EXPECT_TRUE(grant().denied.empty());
  EXPECT_TRUE(grant().command_scopes.empty());
  EXPECT_TRUE(grant().global_scopes.empty());
}

TEST(CommandGrant, NineCoreDefaultSetsAndNoServiceFamily) {
  std::map<std::string, int> per_family;
  for (const auto& [name, entries] : grant().allowed) {
    ASSERT_TRUE(name.starts_with("plugin:")) << name;
    // Names are "plugin:<family>|<command>" with exactly one bar and a non-empty command; the
    // checks below refuse a second bar or an empty command part.
    const std::size_t bar = name.find('|');
    ASSERT_NE(bar, std::string::npos) << name;
    EXPECT_EQ(name.find('|', bar + 1), std::string::npos) << name;
    EXPECT_LT(bar + 1, name.size()) << name;
    // "plugin:" is 7 characters, so substr(7, bar − 7) is the family. For "plugin:event|listen",
    // bar is 12 and the family is "event".
    ++per_family[name.substr(7, bar - 7)];
  }
  // No dialog, opener or updater family: no page reaches those services.
  EXPECT_EQ(per_family, (std::map<std::string, int>{{"app", 8},
                                                    {"event", 4},
                                                    {"image", 5},
                                                    {"menu", 22},
                                                    {"path", 8},
                                                    {"resources", 1},
                                                    {"tray", 12},
                                                    {"webview", 4},
                                                    {"window", 28}}));
}

TEST(CommandGrant, AdmittedAndRefusedNames) {
  struct Case {
    const char* name;
    bool admitted;
  };
  // Both sides are listed: names inside the default sets and near misses just outside them, from
  // other families, a wrong case, a trailing space or a missing command part.
  const Case cases[] = {
      {"plugin:event|listen", true},  // the rail's subscription to "view"
      {"plugin:window|inner_size", true},
      {"plugin:app|shell_version", true},
      {"plugin:app|version", true},
      {"plugin:resources|close", true},
      {"plugin:menu|set_as_windows_menu_for_nsapp", true},
      {"plugin:window|set_title", false},  // changes a window: not in the default set
      {"plugin:window|close", false},
      {"plugin:webview|create_webview", false},
      {"plugin:app|exit", false},
      {"plugin:dialog|message", false},
      {"plugin:opener|open_url", false},
      {"plugin:updater|check", false},
      {"plugin:event", false},                // no command part
      {"plugin:Event|listen", false},          // names are compared byte for byte
      {"plugin:event|listen ", false},
      {"get_view", false},                     // frame commands need no entry
  };
  for (const Case& c : cases) {
    // contains is an exact key lookup, so a difference in case, a trailing space or a missing
    // command part each give a miss.
    EXPECT_EQ(grant().allowed.contains(c.name), c.admitted) << c.name;
  }
}

}  // namespace
}  // namespace velmora::config
