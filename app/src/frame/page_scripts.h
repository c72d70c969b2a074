#pragma once

#include <string>
#include <vector>

namespace velmora::frame {

// The page scripts every instance web view and viewer window gets, in order (main frame only).
std::vector<std::string> page_scripts();

}  // namespace velmora::frame
