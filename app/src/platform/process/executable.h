#pragma once

#include <filesystem>

namespace velmora::platform::process {

// The path of the running executable; empty when the system does not say. An executable that
// was replaced while it ran (an update) still names its path, where the new file now is.
std::filesystem::path running_executable();

}  // namespace velmora::platform::process
