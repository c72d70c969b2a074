#include "frame/viewer.h"

namespace velmora::frame {

// Viewer windows are not built yet; nothing opens.
void open_viewer(const shell::AppHandle&, std::string) {}

}  // namespace velmora::frame
