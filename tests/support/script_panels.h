#pragma once

// The message dialogs that the program shows (the native script panels, for one), read on the
// main thread from a test's driver thread, and keys typed into them through the X server.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace velmora::test {

struct ShownPanel {
  std::string text;                  // the message
  std::vector<std::string> body;     // the texts shown above the buttons, top to bottom
  std::string title;                 // the window title
  std::vector<std::string> buttons;  // labels of the push buttons, left to right
  std::string default_button;        // label of the button Return chooses (the default widget)
  bool modal = false;
  bool has_parent = false;
  bool active = false;  // the panel's window has the keyboard focus
  // The text field, when the panel has one.
  std::optional<std::string> entry_text;
  int entry_width = 0, entry_height = 0;
  bool entry_focused = false;
  // The check box, when the panel has one: its text as shown, and whether it is ticked.
  std::optional<std::string> check_box;
  bool check_box_active = false;
  unsigned long xid = 0;
};

// Every visible message dialog, oldest first.
std::vector<ShownPanel> shown_panels(const shell::AppHandle& app);

// Waits until exactly `count` message dialogs are visible and every one has the keyboard focus
// (that is, one); their list, or nothing at the timeout.
std::optional<std::vector<ShownPanel>> wait_for_panels(const shell::AppHandle& app, std::size_t count,
                                                       std::chrono::milliseconds timeout = std::chrono::seconds(60));
// Waits until exactly `count` message dialogs are visible and laid out, with or without the focus.
std::optional<std::vector<ShownPanel>> wait_for_shown_panels(const shell::AppHandle& app, std::size_t count,
                                                             std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Types keys (xdotool key names, such as "Return", "Escape", "ctrl+a") to the window that has the
// keyboard focus, as a user would.
void press_keys(const std::string& keys);
// Types text to the window that has the keyboard focus.
void type_text(const std::string& text);
// Clicks into the panel's window, beside its widgets, as a user who turns to it would.
void click_panel(const ShownPanel& panel);

}  // namespace velmora::test
