#pragma once

// Putting an unpacked installation in the place of the installed one.

#include <filesystem>
#include <optional>
#include <string>

namespace velmora::platform::updater {

// Replaces the installation folder `target` by `replacement`, a folder on the same file
// system. `keep` is an empty folder beside them, where the old installation may be moved
// aside. On success the old installation lies at `replacement` or inside `keep`; on failure
// `target` holds the old installation again where that was possible, and the message says
// where it was left where it was not. `privileged_only` skips the attempts as the current
// user (their folders could not even be made beside `target`).
std::optional<std::string> replace_installation(const std::filesystem::path& target,
                                                const std::filesystem::path& replacement,
                                                const std::filesystem::path& keep, bool privileged_only);

// The way for file systems without the exchange: the old installation is moved to
// `keep`/current_app, the new one into its place, and the old one back when that fails.
// `denied` is set when a move failed for missing permission (the old installation is then
// back in place).
std::optional<std::string> replace_by_moving(const std::filesystem::path& target,
                                             const std::filesystem::path& replacement,
                                             const std::filesystem::path& keep, bool& denied);

inline constexpr const char* kMoveFailed = "Failed to move the new app into place";

// "failed to install the update and to restore the previous app, which was left at " + where.
std::string restore_failed(const std::filesystem::path& where);

}  // namespace velmora::platform::updater
