/*
 * Percent-encoding and UTF-8 helpers for the URL code. A table built at compile time gives each
 * byte a bitmask of the encode sets that contain it, so in_encode_set is a single lookup and
 * append_percent_encoded writes a byte as %XX exactly when the chosen set holds it. percent_decode
 * turns each well-formed %XX back into a byte. utf8_sequence checks one UTF-8 sequence at a time:
 * is_valid_utf8 stops at the first bad one, and to_scalar_values replaces each maximal ill-formed
 * run with one U+FFFD.
 */
#include "platform/url/encoding.h"

#include <array>

namespace velmora::platform::url::detail {
namespace {

// Each byte's entry ORs together the bits of every set that encodes it, so a set bit means the
// byte is escaped in that set.
constexpr std::array<uint8_t, 256> build_encode_table() {
  std::array<uint8_t, 256> t{};
  auto add = [&t](std::string_view chars, uint8_t sets) {
    for (char c : chars) t[static_cast<unsigned char>(c)] |= sets;
  };
  // Each set includes the ones it is built on in the URL Standard.
  constexpr uint8_t from_c0 = kC0Control | kFragment | kQuery | kSpecialQuery | kPath |
                              kUserinfo | kComponent | kFormUrlencoded;
  // C0 controls, and every byte from 0x7F up, are in all sets.
  for (int b = 0; b < 0x20; ++b) t[b] |= from_c0;
  for (int b = 0x7F; b < 0x100; ++b) t[b] |= from_c0;
  add(" \"<>", kFragment | kQuery | kSpecialQuery | kPath | kUserinfo | kComponent |
                   kFormUrlencoded);
  add("`", kFragment | kPath | kUserinfo | kComponent | kFormUrlencoded);
  add("#", kQuery | kSpecialQuery | kPath | kUserinfo | kComponent | kFormUrlencoded);
  add("'", kSpecialQuery | kFormUrlencoded);
  add("?^{}", kPath | kUserinfo | kComponent | kFormUrlencoded);
  add("/:;=@[\\]|", kUserinfo | kComponent | kFormUrlencoded);
  add("$%&+,", kComponent | kFormUrlencoded);
  add("!()~", kFormUrlencoded);
  return t;
}

constexpr std::array<uint8_t, 256> kEncodeTable = build_encode_table();
constexpr char kHexUpper[] = "0123456789ABCDEF";

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) { return (kEncodeTable[byte] & set) != 0; }

void append_percent_byte(std::string& out, unsigned char byte) {
  out.push_back('%');
  out.push_back(kHexUpper[byte >> 4]);
  out.push_back(kHexUpper[byte & 0xF]);
}

void append_percent_encoded(std::string& out, std::string_view input, EncodeSet set,
                            bool space_as_plus) {
  for (char ch : input) {
    auto b = static_cast<unsigned char>(ch);
    // The space test runs before the set test, so a space becomes '+' even when the set would
    // encode it.
    if (space_as_plus && b == ' ') {
      out.push_back('+');
    } else if (in_encode_set(b, set)) {
      append_percent_byte(out, b);
    } else {
      out.push_back(ch);
    }
  }
}

bool is_ascii_hex(unsigned char c) { return hex_value(c) >= 0; }
// ORing 0x20 maps upper case onto lower case, and no non-letter lands in a to z this way: '@'
// (0x40) becomes '`' (0x60).
bool is_ascii_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alphanumeric(unsigned char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
unsigned char ascii_lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c | 0x20) : c;
}
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    auto c = static_cast<unsigned char>(input[i]);
    // The bound guarantees that both hex digits exist, so "%41" becomes 'A', while a trailing "%4"
    // or a "%zz" is copied unchanged.
    if (c == '%' && i + 2 < input.size() &&
        is_ascii_hex(static_cast<unsigned char>(input[i + 1])) &&
        is_ascii_hex(static_cast<unsigned char>(input[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(input[i + 2]))));
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

namespace {

// Length of the well-formed UTF-8 sequence at input[i], or 0 with `bad_len` set to the length
// of the maximal ill-formed subsequence (at least 1) that is to become one U+FFFD.
size_t utf8_sequence(std::string_view input, size_t i, size_t& bad_len) {
  auto b0 = static_cast<unsigned char>(input[i]);
  bad_len = 1;
  if (b0 < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  // 0x80 to 0xC1 and 0xF5 to 0xFF are never valid lead bytes and fall through to the final else.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // A narrower range for the second byte rules out overlong forms after E0 and F0, surrogates
    // after ED, and code points above U+10FFFF after F4.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= input.size()) return 0;
    auto b = static_cast<unsigned char>(input[i + k]);
    if (b < lo || b > hi) return 0;
    // Only the second byte has narrowed bounds; every later byte must lie in 80 to BF.
    lo = 0x80;
    hi = 0xBF;
    // Example: E2 82 then 'A'. The byte at k=1 passes and sets bad_len to 2, then k=2 fails, so E2
    // 82 becomes one U+FFFD and 'A' is read next.
    bad_len = k + 1;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view input) {
  size_t i = 0;
  while (i < input.size()) {
    if (static_cast<unsigned char>(input[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t bad = 0;
    size_t n = utf8_sequence(input, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_scalar_values(std::string_view input) {
  std::string out;
  out.reserve(input.size() + 8);
  size_t i = 0;
  while (i < input.size()) {
    size_t bad = 0;
    size_t n = utf8_sequence(input, i, bad);
    if (n == 0) {
      // U+FFFD encoded as UTF-8.
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(input.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace velmora::platform::url::detail
