#include "platform/url/host.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "platform/url/encoding.h"

namespace velmora::platform::url::detail {
namespace {

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// --- 3.5 Host parsing: IPv6 parser -------------------------------------------------------------

using Ipv6 = std::array<uint16_t, 8>;

std::optional<Ipv6> parse_ipv6(std::string_view in) {
  Ipv6 address{};
  int piece_index = 0;
  int compress = -1;
  size_t p = 0;
  const size_t n = in.size();
  auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<unsigned char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<unsigned char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return std::nullopt;
      p -= static_cast<size_t>(length);
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_ascii_digit(static_cast<unsigned char>(at(p)))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;  // leading zero
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

// 3.6 Host serializing: the first longest run of two or more zero pieces becomes "::".
std::string serialize_ipv6(const Ipv6& address) {
  int best_start = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += (i == 0) ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    uint16_t v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int d = (v >> shift) & 0xF;
      if (d != 0 || started || shift == 0) {
        out.push_back(kHex[d]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// --- 3.5 Host parsing: IPv4 --------------------------------------------------------------------

// The IPv4 number parser. Values beyond 2^32 saturate; the caller only compares them with
// bounds below that.
std::optional<uint64_t> parse_ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  unsigned radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char ch : in) {
    auto c = static_cast<unsigned char>(ch);
    int d;
    if (radix == 16) {
      d = hex_value(c);
    } else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      d = c - '0';
    } else {
      d = -1;
    }
    if (d < 0) return std::nullopt;
    value = value * radix + static_cast<unsigned>(d);
    if (value > (uint64_t{1} << 40)) value = uint64_t{1} << 40;  // saturate
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view in) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = in.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(in.substr(start));
      break;
    }
    parts.push_back(in.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

bool ends_in_a_number(std::string_view domain) {
  // Only the last label (ignoring one trailing dot) decides.
  if (domain.empty()) return false;
  if (domain.back() == '.') domain.remove_suffix(1);
  size_t dot = domain.rfind('.');
  std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) {
        return is_ascii_digit(static_cast<unsigned char>(c));
      })) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view in) {
  std::vector<std::string_view> parts = split_dots(in);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::array<uint64_t, 4> numbers{};
  for (size_t i = 0; i < parts.size(); ++i) {
    auto n = parse_ipv4_number(parts[i]);
    if (!n) return std::nullopt;
    numbers[i] = *n;
  }
  const size_t count = parts.size();
  for (size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  if (numbers[count - 1] >= (uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  uint64_t ipv4 = numbers[count - 1];
  for (size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((ipv4 >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

// --- 3.5 Host parsing: opaque host -------------------------------------------------------------

std::optional<std::string> parse_opaque_host(std::string_view in) {
  for (char c : in) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  std::string out;
  out.reserve(in.size());
  append_percent_encoded(out, in, kC0Control);
  return out;
}

// --- 3.3 IDNA ----------------------------------------------------------------------------------

const UIDNA* uts46() {
  // The URL Standard's Unicode ToASCII settings: CheckBidi, CheckJoiners and nontransitional
  // processing on; UseSTD3ASCIIRules off (no UIDNA_USE_STD3_RULES); CheckHyphens and
  // VerifyDnsLength cannot be switched off in ICU, so their errors are filtered out below.
  // A UIDNA is immutable once opened and safe to share between threads.
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                      UIDNA_NONTRANSITIONAL_TO_ASCII |
                                      UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                  &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

// Errors that stand for checks the URL Standard turns off (CheckHyphens=false,
// VerifyDnsLength=false).
constexpr uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                        UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                                        UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                        UIDNA_ERROR_HYPHEN_3_4;

// Workaround: ICU 72 (Debian 12) carries the IDNA mapping table of Unicode 15.0. Unicode 15.1 and
// 16.0 changed the status of some code points from disallowed (or "ss") to mapped or ignored,
// and browsers follow the newer table. These are the changes we know of; each is applied ahead
// of ICU, which is the same as the newer table's Map step because every replacement is valid in
// ICU 72's table. It can go once the ICU in use has Unicode 16 IDNA data (ICU 76 or later).
// Returns the replacement code point, 0 when the code point is ignored, or `cp` unchanged.
char32_t idna_table_update(char32_t cp) {
  switch (cp) {
    case 0x1E9E: return 0x00DF;  // capital sharp s, mapped to ß since 15.1 (was "ss")
    case 0x04C0: return 0x04CF;  // Cyrillic palochka
    case 0x2183: return 0x2184;  // reversed Roman numeral one hundred
    case 0x2132: return 0x214E;  // turned capital F
    case 0x10C7: return 0x2D27;  // Georgian capitals, mapped to their small forms
    case 0x10CD: return 0x2D2D;
    // Default ignorables that are now ignored: Mongolian vowel separator, deprecated format
    // characters, Hangul fillers, Khmer inherent vowels, musical symbol format characters.
    case 0x180E: case 0x206A: case 0x206B: case 0x206C: case 0x206D: case 0x206E: case 0x206F:
    case 0x115F: case 0x1160: case 0x3164: case 0xFFA0: case 0x17B4: case 0x17B5:
    case 0x1D173: case 0x1D174: case 0x1D175: case 0x1D176: case 0x1D177: case 0x1D178:
    case 0x1D179: case 0x1D17A:
      return 0;
    // The five Han compatibility ideographs with Unicode 4.0 normalization corrections, mapped
    // to their corrected decompositions.
    case 0x2F868: return 0x36FC;
    case 0x2F874: return 0x5F53;
    case 0x2F91F: return 0x243AB;
    case 0x2F95F: return 0x7AEE;
    case 0x2F9BF: return 0x45D7;
    default:
      if (cp >= 0x10A0 && cp <= 0x10C5) return cp - 0x10A0 + 0x2D00;
      return cp;
  }
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// `domain` holds scalar values only (to_scalar_values has been applied).
std::string apply_idna_table_updates(std::string_view domain) {
  std::string out;
  out.reserve(domain.size());
  for (size_t i = 0; i < domain.size();) {
    auto b = static_cast<unsigned char>(domain[i]);
    size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (len == 1) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    char32_t cp = b & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(domain[i + k]) & 0x3F);
    char32_t mapped = idna_table_update(cp);
    if (mapped == cp) {
      out.append(domain.substr(i, len));
    } else if (mapped != 0) {
      append_utf8(out, mapped);
    }
    i += len;
  }
  return out;
}

std::optional<std::string> icu_to_ascii(std::string_view original) {
  const std::string updated = apply_idna_table_updates(to_scalar_values(original));
  const std::string_view domain = updated;
  const UIDNA* idna = uts46();
  if (idna == nullptr) return std::nullopt;
  std::string out(std::max<size_t>(domain.size() * 2, 64), '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                         out.data(), static_cast<int32_t>(out.size()), &info,
                                         &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(len) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
    out.resize(static_cast<size_t>(len));
    return out;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  bool ascii = std::all_of(domain.begin(), domain.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    // For ASCII domains the lowercased input is the result whatever Unicode ToASCII would say
    // about their labels ("xn--" labels with broken Punycode are out on the web).
    result.reserve(domain.size());
    for (char c : domain) result.push_back(static_cast<char>(ascii_lower(static_cast<unsigned char>(c))));
  } else {
    auto converted = icu_to_ascii(domain);
    if (!converted || converted->empty()) return std::nullopt;
    result = std::move(*converted);
  }
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return result;
}

// 3.5 Host parsing: the host parser.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (is_opaque) return parse_opaque_host(input);

  // Ill-formed UTF-8 becomes U+FFFD, which ToASCII rejects; the ICU path sees the same.
  auto ascii_domain = input.find('%') == std::string_view::npos
                          ? domain_to_ascii(input)
                          : domain_to_ascii(percent_decode(input));
  if (!ascii_domain) return std::nullopt;
  if (ends_in_a_number(*ascii_domain)) return parse_ipv4(*ascii_domain);
  return ascii_domain;
}

}  // namespace velmora::platform::url::detail
