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

}  // namespace velmora::shell
