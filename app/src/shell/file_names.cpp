#include "shell/file_names.h"

#include <climits>

namespace velmora::shell {

namespace {

// `name` split before its last "." unless that dot is the first character.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
  if (auto dot = name.rfind('.'); dot != std::string_view::npos && dot != 0)
    return {name.substr(0, dot), name.substr(dot)};
  return {name, {}};
}

// The longest start of UTF-8 text `s` that is at most `bytes` long and ends at a character
// boundary.
std::string_view cut_utf8(std::string_view s, std::size_t bytes) {
  if (s.size() <= bytes) return s;
  while (bytes > 0 && (static_cast<unsigned char>(s[bytes]) & 0xC0) == 0x80) --bytes;
  return s.substr(0, bytes);
}

}  // namespace

std::string numbered_file_name(std::string_view name, unsigned n) {
  auto [stem, extension] = split_extension(name);
  std::string out(stem);
  out += " (" + std::to_string(n) + ")";
  out += extension;
  return out;
}

std::string fit_file_name(std::string_view name) {
  constexpr std::size_t kLimit = NAME_MAX - std::string_view(" (999)").size();
  constexpr std::size_t kLongestKeptExtension = 32;
  if (name.size() <= kLimit) return std::string(name);
  auto [stem, extension] = split_extension(name);
  if (extension.size() > kLongestKeptExtension) return std::string(cut_utf8(name, kLimit));
  return std::string(cut_utf8(stem, kLimit - extension.size())) + std::string(extension);
}

}  // namespace velmora::shell
