#include "updates/check.h"

namespace velmora::updates {

// Update checks are not built yet.
void background_update_loop(shell::AppHandle) {}
void menu_update_check(shell::AppHandle) {}

}  // namespace velmora::updates
