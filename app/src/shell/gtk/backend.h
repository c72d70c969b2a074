#pragma once

// The GTK 3 / WebKitGTK 4.1 backend of the shell. This header has no GTK include, so the
// application's main can use it.

#include <chrono>
#include <functional>

#include "shell/shell.h"

namespace velmora::shell::gtk {

// The clock by which running downloads are judged once no window is left; tests hand in one
// that they move themselves.
using DownloadClock = std::function<std::chrono::steady_clock::time_point()>;

// Makes the GTK runtime. Fails when no display can be opened. Without a download clock the
// steady clock serves.
BackendFactory backend(DownloadClock download_clock = {});

// For the application's main, after App::run() returned: when AppHandle::restart() ended the
// loop, replaces the process with a new start of the executable (same path as at start-up,
// same arguments). Returns only when there was no restart request (false) or the start failed
// (true; the failure is written to standard error).
bool restart_if_requested(const Runtime& runtime);

// Shows a message dialog once the loop has ended (no window of the application is left, so it
// stands alone) and returns when the user has closed it. Does nothing without a display.
void show_message_after_loop(const MessageDialog& dialog);

// The code given to AppHandle::exit(), or 0.
int exit_code(const Runtime& runtime);

}  // namespace velmora::shell::gtk
