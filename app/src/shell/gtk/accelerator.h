#pragma once

// Menu accelerators as the application writes them ("CmdOrCtrl+Shift+R") in GTK's notation
// ("<Control><Shift>r"). No GTK types here, so the translation is testable on its own.

#include <optional>
#include <string>
#include <string_view>

namespace velmora::shell::gtk {

// Nothing for an unknown modifier or key, or when the key is missing.
std::optional<std::string> gtk_accelerator(std::string_view accelerator);

}  // namespace velmora::shell::gtk
