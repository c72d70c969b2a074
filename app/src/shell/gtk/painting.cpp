#include "shell/gtk/painting.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace velmora::shell::gtk {

bool software_gl(const std::filesystem::path& dri, const char* always_software) {
  if (always_software != nullptr && *always_software != '\0' && std::strcmp(always_software, "0") != 0) return true;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& node = it->path();
    if (node.filename().string().rfind("renderD", 0) == 0 && access(node.c_str(), R_OK | W_OK) == 0) return false;
  }
  return true;
}

void choose_painting() {
  if (std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING") != nullptr) return;  // the user's own choice
  if (software_gl("/dev/dri", std::getenv("LIBGL_ALWAYS_SOFTWARE"))) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

}  // namespace velmora::shell::gtk
