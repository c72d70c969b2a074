#pragma once

// Environment variables that Velmora sets for itself and the engine's processes (how WebKit
// paints, for instance), kept apart from the user's own: the programs that Velmora starts for
// the user (browser, mail, phone, file manager) get the user's environment without them.
//
// Which variables are Velmora's is written into the environment itself (OWN_VARIABLES_LIST),
// so that a restart after an update, which keeps the environment, still tells them apart.
// Call the setters only while the process has no other thread: setenv is not thread-safe.

#include <string>
#include <vector>

namespace velmora::platform::launch {

// Lists, separated by ":", the names that set_own_variable set; itself one of Velmora's own.
inline constexpr const char* OWN_VARIABLES_LIST = "VELMORA_OWN_VARIABLES";

// Sets `name` to `value` unless the user has set it (it is set and not listed as Velmora's):
// the user's choice stays. False when it was the user's and is left alone.
bool set_own_variable(const std::string& name, const std::string& value);

// Unsets `name` if it is Velmora's own (from an earlier start, before a restart); a variable of
// the user's stays.
void unset_own_variable(const std::string& name);

// The names of Velmora's own variables that are set now, OWN_VARIABLES_LIST included when set.
std::vector<std::string> own_variables();

}  // namespace velmora::platform::launch
