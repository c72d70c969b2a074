#pragma once

// Hands a URI to the desktop's default handler for it (browser, mail program, dialer, file
// manager), which starts with the user's environment: Velmora's own variables
// (environment.h) are left out.

#include <string>

namespace velmora::platform::launch {

// Starts the default handler with the URI; false, with GIO's message in `error` when given,
// when there is none or it cannot be started. Call on the thread that runs the GLib main
// context the handler's start is reported to (the main loop, in the application).
bool open_with_default_handler(const std::string& uri, std::string* error = nullptr);

}  // namespace velmora::platform::launch
