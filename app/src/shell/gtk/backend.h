#pragma once

// The GTK 3 / WebKitGTK 4.1 backend of the shell. This header has no GTK include, so the
// application's main can use it.

#include "shell/shell.h"

namespace velmora::shell::gtk {

// Makes the GTK runtime. Fails when no display can be opened.
BackendFactory backend();

// For the application's main, after App::run() returned: when AppHandle::restart() ended the
// loop, replaces the process with a new start of the executable (same path as at start-up,
// same arguments). Returns only when there was no restart request or the start failed (the
// failure is written to standard error).
void restart_if_requested(const Runtime& runtime);

// The code given to AppHandle::exit(), or 0.
int exit_code(const Runtime& runtime);

}  // namespace velmora::shell::gtk
