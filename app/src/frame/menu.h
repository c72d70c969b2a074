#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace velmora::frame {

// The "Instanzen" submenu always holds this many items, whatever the number of instances.
inline constexpr int INSTANCE_MENU_SLOTS = 9;
inline constexpr std::string_view INSTANCE_ITEM_PREFIX = "inst-nr-";

// The application's menu bar: "Velmora", "Instanzen", "Ansicht", "Bearbeiten".
shell::Menu build_menu();

// The menu-event handler: one choice of one of the frame's own items, by id.
void on_menu_event(const shell::AppHandle& app, const std::string& id);

// The number N of an "inst-nr-" item: at most one leading "+", then one or more ASCII digits
// whose value fits in 64 bits; nothing for anything else.
std::optional<std::uint64_t> parse_item_number(std::string_view text);

}  // namespace velmora::frame
