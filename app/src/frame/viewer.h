#pragma once

#include <string>

#include "shell/shell.h"

namespace velmora::frame {

// Opens a viewer window ("viewer-" + n) showing the address. Failures are ignored.
void open_viewer(const shell::AppHandle& app, std::string url);

}  // namespace velmora::frame
