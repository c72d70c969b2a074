#pragma once

#include <string>
#include <string_view>

namespace velmora::frame {

// Whether the bytes are well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// Removes Unicode White_Space characters from both ends of valid UTF-8 text.
std::string_view trim_white_space(std::string_view s);

// The bytes as UTF-8 text: each maximal ill-formed subsequence becomes one U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// The first n code points of valid UTF-8 text.
std::string_view take_code_points(std::string_view s, std::size_t n);

}  // namespace velmora::frame
