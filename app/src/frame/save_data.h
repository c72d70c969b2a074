#pragma once

// Data that a page hands over to be saved as a file: it goes to $HOME/Downloads under a free
// name, and the file manager shows it.

#include <filesystem>
#include <optional>
#include <string>

namespace velmora::frame {

inline constexpr const char* FALLBACK_FILE_NAME = "Anhang.pdf";

// Writes the data to a new file in $HOME/Downloads (the folder is not created) and returns its
// path; nothing when there is no data, no HOME, no free name or the file cannot be written.
// Only the last path component of the suggested name is used; a blank one becomes
// FALLBACK_FILE_NAME. The file is created exclusively, so no existing file is ever replaced.
std::optional<std::filesystem::path> write_page_data(const std::optional<std::string>& data,
                                                     const std::optional<std::string>& suggested_name);

// write_page_data, then the file manager shows the new file (not waited for).
void save_data_to_file(const std::optional<std::string>& data, const std::optional<std::string>& suggested_name);

}  // namespace velmora::frame
