#include "shell/file_names.h"

namespace velmora::shell {

std::string numbered_file_name(std::string_view name, unsigned n) {
  std::string_view stem = name, extension;
  if (auto dot = name.rfind('.'); dot != std::string_view::npos && dot != 0) {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }
  std::string out(stem);
  out += " (" + std::to_string(n) + ")";
  out += extension;
  return out;
}

}  // namespace velmora::shell
