// Percent-encoding and UTF-8 helpers shared by the URL parser and the form codec.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::platform::url::detail {

// The percent-encode sets of the URL Standard (1.3 Percent-encoded bytes). Each set is a bit so
// that one 256-entry table answers membership for all of them.
enum EncodeSet : uint8_t {
  kC0Control = 1 << 0,
  kFragment = 1 << 1,
  kQuery = 1 << 2,
  kSpecialQuery = 1 << 3,
  kPath = 1 << 4,
  kUserinfo = 1 << 5,
  kComponent = 1 << 6,
  kFormUrlencoded = 1 << 7,
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends "%XX" (upper-case hex) for one byte.
void append_percent_byte(std::string& out, unsigned char byte);

// UTF-8 percent-encodes `input` (already UTF-8) with `set`. Works byte by byte: every set
// contains all bytes >= 0x80, so encoding the bytes of a code point is encoding the code point.
void append_percent_encoded(std::string& out, std::string_view input, EncodeSet set,
                            bool space_as_plus = false);

// Percent-decodes; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view input);

bool is_ascii_hex(unsigned char c);
bool is_ascii_alpha(unsigned char c);
bool is_ascii_digit(unsigned char c);
bool is_ascii_alphanumeric(unsigned char c);
unsigned char ascii_lower(unsigned char c);
int hex_value(unsigned char c);  // -1 when not a hex digit

bool is_valid_utf8(std::string_view input);
// UTF-8 decode (Encoding Standard): each maximal ill-formed subsequence becomes U+FFFD, so the
// result is a valid UTF-8 string of scalar values.
std::string to_scalar_values(std::string_view input);

}  // namespace velmora::platform::url::detail
