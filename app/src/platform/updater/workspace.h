#pragma once

// The working folders of one installation, beside the installation folder, and the start's
// clean-up of what killed installations left there. A working folder carries a token that the
// updater writes into it when it makes it; the clean-up removes nothing else.

#include <filesystem>
#include <optional>
#include <string>

namespace velmora::platform::updater {

// The file in a working folder that says the updater made it: it names the folder (its name
// and its inode number, which a copy does not keep) and the installation folder it works for.
inline constexpr const char* kToken = ".velmora-updater-made";
// The token's first line; the lines "folder <name>", "inode <number>" and "installation
// <name of the installation folder>" follow, each ended by a line feed.
inline constexpr const char* kTokenHeading =
    "Velmora's updater made this folder while it replaced an installation, and removes it with all it holds.";

// The token's text for the folder `folder` (which must exist) working for `installation`.
std::optional<std::string> token_text(const std::filesystem::path& folder, const std::filesystem::path& installation);

// A working folder held by this process: an exclusive lock on the folder itself says that it
// is in use, so that another copy's start (remove_leftovers) leaves it alone.
struct HeldFolder {
  std::filesystem::path path;
  int lock = -1;

  HeldFolder() = default;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  ~HeldFolder() { release(); }

  void release();
  // Locks whatever folder `path` names now. False when that folder is gone or another process
  // holds it.
  bool hold();
};

// The two working folders of one installation. Removed with what they hold when done, then
// let go.
struct Workspace {
  HeldFolder fresh;    // holds the unpacked package at tree(), later the old installation
  HeldFolder keep;     // where the old installation goes when the exchange is not available
  bool beside = true;  // false: made in the temporary folder, the user may not write beside
  std::filesystem::path tree() const { return fresh.path / "tree"; }
  // Leaves the old installation at keep/current_app to the user, whom a message sends there:
  // its token goes, so no start removes it, and this workspace no longer removes it either.
  void hand_over_keep();
  ~Workspace();
};

// Makes both working folders for replacing `installation`, with their tokens, and holds them.
std::optional<std::string> make_workspace(const std::filesystem::path& installation, Workspace& ws);

}  // namespace velmora::platform::updater
