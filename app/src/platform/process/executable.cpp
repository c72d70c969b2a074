#include "platform/process/executable.h"

#include <string>
#include <string_view>
#include <system_error>

namespace velmora::platform::process {

namespace {

std::filesystem::path read_running_executable() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  // The kernel marks a replaced file with this suffix; the path itself is still valid.
  std::string text = exe.string();
  constexpr std::string_view deleted = " (deleted)";
  if (text.size() > deleted.size() && text.ends_with(deleted)) exe = text.substr(0, text.size() - deleted.size());
  return exe;
}

}  // namespace

std::filesystem::path running_executable() {
  // Never destroyed: the update thread is detached and may still ask while the program ends.
  static const auto* const at_start = new std::filesystem::path(read_running_executable());
  return *at_start;
}

}  // namespace velmora::platform::process
