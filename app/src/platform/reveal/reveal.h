#pragma once

// Shows a file to the user in the desktop's file manager.

#include <filesystem>

namespace velmora::platform::reveal {

// Asks the file manager over the session bus (org.freedesktop.FileManager1.ShowItems) to show
// the file selected in its folder; when that cannot be done, the folder is opened with the
// desktop's default handler. Returns at once: the answer is handled later by the calling
// thread's GLib main context (the main loop, in the application).
void reveal_file(const std::filesystem::path& file);

}  // namespace velmora::platform::reveal
