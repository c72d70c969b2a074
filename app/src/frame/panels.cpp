#include "frame/panels.h"

namespace velmora::frame {

// The native panels are not built yet; the engine's own dialogs stay.
void attach_ui_delegate(void*) {}

}  // namespace velmora::frame
