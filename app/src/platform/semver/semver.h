#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform::semver {

// A semantic version (semver.org 2.0.0): MAJOR.MINOR.PATCH[-PRE][+BUILD].
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // dot-separated identifiers without the '-', empty when none
  std::string build;  // dot-separated identifiers without the '+', empty when none

  std::string to_string() const;
  friend bool operator==(const Version&, const Version&) = default;
};

// Strict parse: no leading 'v', no leading zeros in numeric parts, no surrounding space.
std::optional<Version> parse(std::string_view text);

// Precedence as semver defines it; the build part takes no part. Negative, zero or positive.
int compare(const Version& a, const Version& b);

// A total order: precedence first, then the build part (none ranks below any; identifiers
// compared as in the pre-release part). Distinct versions never compare equal.
int compare_with_build(const Version& a, const Version& b);

}  // namespace velmora::platform::semver
