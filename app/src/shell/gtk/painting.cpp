/*
 * Decides whether WebKit paints on the CPU: software_gl answers from the environment value and the
 * render nodes in the folder, and choose_painting sets or clears the program's own variable from
 * that answer.
 */
#include "shell/gtk/painting.h"

#include "platform/launch/environment.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace velmora::shell::gtk {

bool software_gl(const std::filesystem::path& dri, const char* always_software) {
  // Any non-empty value other than "0", such as "1" or "true", means software at once; "0" or an
  // empty value falls through to the render node check.
  if (always_software != nullptr && *always_software != '\0' && std::strcmp(always_software, "0") != 0) return true;
  std::error_code ec;
  // A missing or unreadable folder sets ec and ends the loop with no node found, so the answer is
  // software.
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& node = it->path();
    // rfind at position 0 is a prefix test, so "renderD128" counts and "card0" does not.
    if (node.filename().string().rfind("renderD", 0) == 0 && access(node.c_str(), R_OK | W_OK) == 0) return false;
  }
  return true;
}

void choose_painting() {
  // A value the user set stays; one of ours from before a restart is decided anew.
  if (software_gl("/dev/dri", std::getenv("LIBGL_ALWAYS_SOFTWARE")))
    platform::launch::set_own_variable("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
  else
    platform::launch::unset_own_variable("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
}

}  // namespace velmora::shell::gtk
