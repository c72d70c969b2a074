#include "frame/page_scripts.h"

namespace velmora::frame {

// The link-click and footer scripts are not built yet.
std::vector<std::string> page_scripts() { return {}; }

}  // namespace velmora::frame
