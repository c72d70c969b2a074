#pragma once

// Unpacking the update package, a gzip-compressed tar archive with the installation under one
// top-level folder, into a folder of its own.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace velmora::platform::updater {

// Unpacks `package` under `destination` (an existing, empty folder), dropping the first path
// component of every entry. Only regular files, folders, and links that stay inside
// `destination` are written; an entry with an absolute path or "..", a link pointing outside,
// or a device, FIFO or socket node ends the unpacking with a message. On failure part of the
// package may already lie in `destination`; the caller removes it.
std::optional<std::string> unpack(std::span<const std::uint8_t> package, const std::filesystem::path& destination);

}  // namespace velmora::platform::updater
