#pragma once

// The update check talks to the user through modal message dialogs shown by the shell's
// message-dialog service. The helpers below run on the update threads: they hand the dialog to
// the main thread, which builds and shows it without waiting, and block the calling thread
// until the answer comes back.

#include <string>

#include "shell/shell.h"

namespace velmora::updates {

enum class DialogKind { Info, Warning };

// A dialog for `message`: titled "Velmora", informational, the single button "OK", no parent.
shell::MessageDialog make_dialog(std::string message);
void set_kind(shell::MessageDialog& dialog, DialogKind kind);

// Shows a note titled "Velmora" and returns once the user has closed it.
void show_update_message(const shell::AppHandle& app, const std::string& message, DialogKind kind);

// Shows the dialog over the window "main" (free-standing when there is none) and returns true
// when the user chose its first button. False for any other choice and whenever no answer can
// be had (the loop has ended, the dialog went without a choice). Never call it on the main
// thread: that thread has to run the dialog.
bool show_dialog_and_wait(const shell::AppHandle& app, shell::MessageDialog dialog);

}  // namespace velmora::updates
