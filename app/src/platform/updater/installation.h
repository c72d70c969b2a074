#pragma once

// Judging an installation folder from what is on disk: whether it is Velmora's own, whether it
// holds anything that its installation did not put there, and whether it is one of the folders
// that an update never replaces. Every decision is taken again at the moment it matters; a
// marker written once at install time is never enough on its own.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velmora::platform::updater {

// The file, relative to the installation folder, that marks the folder as Velmora's own
// installation (written by `cmake --install` into a folder of its own).
inline constexpr const char* kInstallationMarker = "share/velmora/installation-marker";
// Beside the marker: every path that the installation put into the folder, one a line,
// relative to it, folders included (written by `cmake --install`, and by the updater from
// what it unpacked).
inline constexpr const char* kInstalledFiles = "share/velmora/installed-files";

// What the user reads when an update finds files in the installation folder that its
// installation did not put there: these two texts around the folder's path.
inline constexpr std::string_view kOtherFilesBefore = "Der Ordner „";
inline constexpr std::string_view kOtherFilesAfter =
    "“ enthält auch andere Dateien als die von Velmora, deshalb wurde nichts ersetzt. Installiere Velmora in einen "
    "eigenen Ordner, damit es sich selbst aktualisieren kann.";
std::string other_files_message(const std::filesystem::path& folder);

// The installation folder of a program: the parent of the folder that holds the executable.
std::filesystem::path installation_folder(const std::filesystem::path& executable);

// The paths of kInstalledFiles in `folder`. nullopt when it is missing, not a regular file,
// larger than a record can be, or names a path that no installation could have put there
// (absolute, with "." or "..", empty parts).
using Record = std::set<std::string>;
std::optional<Record> read_record(const std::filesystem::path& folder);

// Writes kInstalledFiles into `tree` naming everything `tree` holds, the record itself and its
// folders included, replacing any record that was there. An error message on failure.
std::optional<std::string> write_record(const std::filesystem::path& tree);

// The first entry in `folder` (relative) that the record neither names nor leads to (a folder
// on the way to a path it names); also a folder on that way that cannot be read. Links are
// never followed. nullopt when the folder holds nothing else.
std::optional<std::filesystem::path> unrecorded_entry(const std::filesystem::path& folder, const Record& record);

// Folders that hold far more than Velmora, whatever they hold today and whatever they record:
// /, /usr, /usr/local, /opt, the home folder, ~/.local, every XDG base folder (data, config,
// cache, state: the variables' folders and their defaults), the system's default XDG data and
// config folders, and every folder that contains one of them. Compared as the system resolves
// them.
bool never_replaced(const std::filesystem::path& folder);

// An installation that can run and that its record describes: an executable bin/velmora and
// every recorded path present.
bool is_complete(const std::filesystem::path& folder, const Record& record);

}  // namespace velmora::platform::updater
