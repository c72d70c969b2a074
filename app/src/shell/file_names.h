#pragma once

// The numbering rule for free file names, shared by the frame (which picks a download's name)
// and the backend (which must pick the next number when that name is taken by the time the
// download has finished).

#include <string>
#include <string_view>

namespace velmora::shell {

// name split at its last "." unless that dot is the first character: "archive.tar.gz" ->
// "archive.tar (n).gz", "notes." -> "notes (n).", ".profile" -> ".profile (n)", "README" ->
// "README (n)".
std::string numbered_file_name(std::string_view name, unsigned n);

// A file name from a server, shortened where it is too long for the file system: so that even
// its numbered form up to " (999)" fits into NAME_MAX bytes. The stem is cut at a character
// boundary and a short extension kept; a name that fits is returned as it is. `name` is UTF-8.
std::string fit_file_name(std::string_view name);

}  // namespace velmora::shell
