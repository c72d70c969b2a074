#include "config/grant.h"

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

// app/config/grant.json, compiled in.
extern const std::string_view velmora_grant_json;

namespace velmora::config {

namespace {

// The only web view admitted to service commands. Matched as a glob against the calling web
// view's own label; it has no wildcard, so only "rail" itself matches.
constexpr std::string_view kRailLabel = "rail";

// "core:window:default" -> "window".
std::string family_of(const std::string& set) {
  constexpr std::string_view prefix = "core:";
  constexpr std::string_view suffix = ":default";
  const std::string_view s = set;
  if (!s.starts_with(prefix) || !s.ends_with(suffix) || s.size() <= prefix.size() + suffix.size()) {
    throw std::runtime_error("grant table: \"" + set + "\" is not a core default set");
  }
  return std::string(s.substr(prefix.size(), s.size() - prefix.size() - suffix.size()));
}

}  // namespace

shell::CommandGrant build_command_grant() {
  // The table maps each default set to the commands it admits; the command names of a set
  // belong to the family the set is named after.
  const nlohmann::json table = nlohmann::json::parse(velmora_grant_json);
  if (!table.is_object()) throw std::runtime_error("grant table: not an object");

  shell::CommandGrant grant;
  for (const auto& [set, commands] : table.items()) {
    const std::string family = family_of(set);
    if (!commands.is_array()) throw std::runtime_error("grant table: \"" + set + "\" is not a list");
    for (const nlohmann::json& command : commands) {
      const std::string name = "plugin:" + family + "|" + command.get<std::string>();
      auto [it, inserted] = grant.allowed.try_emplace(name);
      if (!inserted) throw std::runtime_error("grant table: " + name + " listed twice");
      it->second.push_back(shell::GrantEntry{
          .origin = shell::OriginKind::Local,
          .remote_url_pattern = {},
          .webview_labels = {std::string(kRailLabel)},
          .window_labels = {},
          .scope = std::nullopt,
      });
    }
  }
  return grant;
}

}  // namespace velmora::config
