/*
 * Opens a URI with GIO's default handler through a launch context. Every name that own_variables()
 * reports is unset in that context, so the started program does not inherit them. On failure,
 * GIO's message or a fallback text goes to the optional error string.
 */
#include "platform/launch/launch.h"

#include <gio/gio.h>

#include "platform/launch/environment.h"

namespace velmora::platform::launch {

bool open_with_default_handler(const std::string& uri, std::string* error) {
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const std::string& name : own_variables()) g_app_launch_context_unsetenv(context, name.c_str());
  GError* failure = nullptr;
  const bool opened = g_app_info_launch_default_for_uri(uri.c_str(), context, &failure);
  if (!opened && error != nullptr) *error = failure != nullptr ? failure->message : "cannot open " + uri;
  g_clear_error(&failure);
  g_object_unref(context);
  return opened;
}

}  // namespace velmora::platform::launch
