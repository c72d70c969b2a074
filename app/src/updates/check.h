#pragma once

#include "shell/shell.h"

namespace velmora::updates {

// The body of the background update thread: first check after 5 s, then one every 21600 s
// after the previous check returned. Never returns.
void background_update_loop(shell::AppHandle app);
// The body of a one-off thread started from the menu: one interactive check.
void menu_update_check(shell::AppHandle app);

}  // namespace velmora::updates
