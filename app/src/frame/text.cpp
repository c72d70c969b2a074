/*
 * UTF-8 text helpers: checking that bytes are well-formed UTF-8, converting any bytes to UTF-8
 * with U+FFFD replacements, trimming Unicode white space from both ends, and cutting text to a
 * number of code points. Trimming and cutting step through the text with the unchecked decoder, so
 * callers pass text that has already been validated or converted.
 */
#include "frame/text.h"

#include <cstdint>

namespace velmora::frame {
namespace {

// Decodes the code point at s[i]; advances i. Input must be valid UTF-8.
char32_t decode(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

// The characters with the Unicode property White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    int len;
    char32_t min;
    if (b >= 0xC2 && b <= 0xDF) len = 2, min = 0x80;
    else if (b >= 0xE0 && b <= 0xEF) len = 3, min = 0x800;
    else if (b >= 0xF0 && b <= 0xF4) len = 4, min = 0x10000;
    else return false;
    if (i + len > s.size()) return false;
    // Keeps only the payload bits of the lead byte: length 2 gives mask 0x1F, length 3 gives 0x0F,
    // length 4 gives 0x07.
    char32_t cp = b & (0xFF >> (len + 1));
    for (int k = 1; k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // The minimum rejects overlong forms, so E0 80 80 decodes to 0, which is below 0x800 and
    // fails.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_white_space(decode(s, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    // The end moves only past non-white code points, so trailing white space is dropped; for
    // all-white input it stays at begin and the result is empty.
    if (!is_white_space(decode(s, i))) end = i;
  }
  return s.substr(begin, end - begin);
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out += char(b);
      ++i;
      continue;
    }
    // Length and the range of the second byte (Unicode Table 3-7); later bytes are 80..BF.
    int len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b == 0xE0) len = 3, lo = 0xA0;
    else if (b == 0xED) len = 3, hi = 0x9F;
    else if (b >= 0xE1 && b <= 0xEF) len = 3;
    else if (b == 0xF0) len = 4, lo = 0x90;
    else if (b == 0xF4) len = 4, hi = 0x8F;
    else if (b >= 0xF1 && b <= 0xF3) len = 4;
    int good = 1;
    // A byte outside the allowed range stops the count, so the bytes accepted so far become one
    // replacement character.
    while (len != 0 && good < len && i + good < bytes.size()) {
      auto c = static_cast<unsigned char>(bytes[i + good]);
      if (good == 1 ? (c < lo || c > hi) : (c & 0xC0) != 0x80) break;
      ++good;
    }
    if (len != 0 && good == len)
      out.append(bytes.substr(i, std::size_t(len)));
    else
      out += "\xEF\xBF\xBD";
    // Advancing by the valid prefix means E2 82 41 gives one U+FFFD for E2 82, then A; a bad lead
    // byte (len 0) is replaced alone.
    i += std::size_t(good);
  }
  return out;
}

std::string_view take_code_points(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) decode(s, i);
  return s.substr(0, i);
}

}  // namespace velmora::frame
