/*
 * Records the names it sets in the environment variable OWN_VARIABLES_LIST as one colon-separated
 * value, read by listed() and rewritten by write_list() after each change. set_own_variable
 * refuses a name that is set but not listed. unset_own_variable only touches listed names.
 * own_variables reports the listed names still set, plus the list variable itself.
 */
#include "platform/launch/environment.h"

#include <algorithm>
#include <cstdlib>

namespace velmora::platform::launch {

namespace {

std::vector<std::string> listed() {
  std::vector<std::string> names;
  const char* list = std::getenv(OWN_VARIABLES_LIST);
  if (list == nullptr) return names;
  std::string text(list);
  // Empty pieces are skipped: "a::b:" gives "a" and "b". The `<=` lets one last pass run after a
  // trailing colon; find then returns npos and that pass adds nothing.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find(':', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) names.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

void write_list(const std::vector<std::string>& names) {
  // An empty list removes the variable rather than leaving it set to an empty value.
  if (names.empty()) {
    ::unsetenv(OWN_VARIABLES_LIST);
    return;
  }
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ":") + name;
  ::setenv(OWN_VARIABLES_LIST, text.c_str(), 1);
}

bool is_listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool set_own_variable(const std::string& name, const std::string& value) {
  std::vector<std::string> names = listed();
  const bool ours = is_listed(names, name);
  if (std::getenv(name.c_str()) != nullptr && !ours) return false;  // the user's own
  ::setenv(name.c_str(), value.c_str(), 1);
  // A name already listed is not appended again, so the list holds no duplicates.
  if (!ours) {
    names.push_back(name);
    write_list(names);
  }
  return true;
}

void unset_own_variable(const std::string& name) {
  std::vector<std::string> names = listed();
  if (!is_listed(names, name)) return;
  ::unsetenv(name.c_str());
  std::erase(names, name);
  write_list(names);
}

std::vector<std::string> own_variables() {
  std::vector<std::string> out;
  for (const auto& name : listed())
    if (std::getenv(name.c_str()) != nullptr) out.push_back(name);
  // The list variable is reported too, so programs started without the reported names also go
  // without the list.
  if (std::getenv(OWN_VARIABLES_LIST) != nullptr) out.push_back(OWN_VARIABLES_LIST);
  return out;
}

}  // namespace velmora::platform::launch
