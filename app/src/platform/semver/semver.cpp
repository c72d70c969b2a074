/*
 * Parses, prints and orders semantic versions. parse cuts the build part at the first '+', then
 * the pre-release at the first '-' of what remains, checks their identifiers, and requires exactly
 * three numeric core parts. compare orders by core numbers, then by pre-release;
 * compare_with_build then breaks ties on the build part.
 */
#include "semver.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace velmora::platform::semver {
namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
  // "0" passes; "01" and "" do not. A number above 2^64-1 makes from_chars fail, so it gives
  // nullopt.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Always returns at least one part and keeps empty ones: "1..2" gives "1", "", "2", which callers
// reject.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// With the flag, a purely numeric identifier may not start with zero: "01" fails, "0a" passes. The
// build part is checked without it.
bool valid_identifiers(std::string_view s, bool numeric_no_leading_zero) {
  for (std::string_view id : split_dots(s)) {
    if (id.empty()) return false;
    for (char c : id)
      if (!is_ident_char(c)) return false;
    if (numeric_no_leading_zero && is_digits(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

}  // namespace

std::string Version::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

std::optional<Version> parse(std::string_view text) {
  Version v;
  std::string_view core = text;
  // The build part is split off first, so a '-' inside it, as in "1.0.0+b-1", stays in the build
  // part.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    if (!valid_identifiers(v.build, false)) return std::nullopt;
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (!valid_identifiers(v.pre, true)) return std::nullopt;
  }
  auto parts = split_dots(core);
  if (parts.size() != 3) return std::nullopt;
  auto ma = parse_number(parts[0]), mi = parse_number(parts[1]), pa = parse_number(parts[2]);
  if (!ma || !mi || !pa) return std::nullopt;
  v.major = *ma;
  v.minor = *mi;
  v.patch = *pa;
  return v;
}

namespace {

int three_way(auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); }

int compare_identifiers(std::string_view a, std::string_view b) {
  auto pa = split_dots(a), pb = split_dots(b);
  for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    bool na = is_digits(pa[i]), nb = is_digits(pb[i]);
    if (na && nb) {
      // Only build identifiers can carry leading zeros; they do not change the number.
      auto x = pa[i].substr(std::min(pa[i].find_first_not_of('0'), pa[i].size()));
      auto y = pb[i].substr(std::min(pb[i].find_first_not_of('0'), pb[i].size()));
      if (x.size() != y.size()) return three_way(x.size(), y.size());
      if (int c = x.compare(y)) return c < 0 ? -1 : 1;
    } else if (na != nb) {
      return na ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else if (int c = pa[i].compare(pb[i])) {
      return c < 0 ? -1 : 1;
    }
  }
  // When every shared identifier is equal, more identifiers rank higher: "alpha" is below
  // "alpha.1".
  if (int c = three_way(pa.size(), pb.size())) return c;
  return three_way(a, b);  // build identifiers may differ only in leading zeros
}

}  // namespace

int compare(const Version& a, const Version& b) {
  if (int c = three_way(a.major, b.major)) return c;
  if (int c = three_way(a.minor, b.minor)) return c;
  if (int c = three_way(a.patch, b.patch)) return c;
  // A version with a pre-release part ranks below the same version without one.
  if (a.pre.empty() || b.pre.empty()) return three_way(a.pre.empty(), b.pre.empty());
  return compare_identifiers(a.pre, b.pre);
}

int compare_with_build(const Version& a, const Version& b) {
  if (int c = compare(a, b)) return c;
  // Here the test is inverted: having a build part ranks higher, so "1.0.0" against "1.0.0+x"
  // gives -1.
  if (a.build.empty() || b.build.empty()) return three_way(!a.build.empty(), !b.build.empty());
  return compare_identifiers(a.build, b.build);
}

}  // namespace velmora::platform::semver
