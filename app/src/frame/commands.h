#pragma once

#include <string>

#include "frame/view.h"
#include "shell/shell.h"

namespace velmora::frame {

// The command handler for the rail page's six commands. Answers and returns true for those;
// returns false, without answering, for any other name.
bool dispatch_command(shell::Invoke& call);

OrMessage<View> add_instance(const shell::AppHandle& app, const std::string& name, const std::string& address);
View switch_instance(const shell::AppHandle& app, const std::string& id);
View remove_instance(const shell::AppHandle& app, const std::string& id);
OrMessage<View> rename_instance(const shell::AppHandle& app, const std::string& id, const std::string& name);
View set_expanded(const shell::AppHandle& app, bool expanded);

}  // namespace velmora::frame
