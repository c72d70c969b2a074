#pragma once

#include <filesystem>

namespace velmora::platform::process {

// The path of the running executable, as it was at the first call (the program's start calls
// it); empty when the system did not say. Read once: once another copy of the program has
// updated the installation, the running file lies in a removed folder, and the system names
// that place instead of the installation's.
std::filesystem::path running_executable();

}  // namespace velmora::platform::process
