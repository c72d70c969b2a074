#pragma once

// Which page may run which service command ("plugin:<family>|<command>"). The frame's own six
// commands need no entry: the bridge runs them for local pages and refuses them to remote ones.

#include "shell/context.h"

namespace velmora::config {

// Admits the commands of the nine core default sets listed in app/config/grant.json, each to the
// web view "rail" showing a local page, and nothing else: no page reaches the dialog, opener or
// updater services. Throws std::runtime_error if the compiled-in table is malformed or names a
// command twice.
shell::CommandGrant build_command_grant();

}  // namespace velmora::config
