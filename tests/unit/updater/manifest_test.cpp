// RFC 3339 dates of the manifest and the total version order that decides what is newer.
#include "platform/updater/manifest.h"

#include <gtest/gtest.h>

#include "platform/semver/semver.h"

namespace velmora::platform::updater {
namespace {

// Each case pairs a text with the exact message rfc3339_error must return, or nullptr where the
// text must be accepted. Lowercase t and z, a second of 60 with nine fraction digits, a +14:00
// offset and a half-hour negative offset all pass. A date alone, or a time without an offset, ends
// as premature input.
TEST(PubDate, Rfc3339) {
  const std::pair<const char*, const char*> cases[] = {
      {"2026-12-01T08:30:00Z", nullptr},
      {"2026-12-01t08:30:00z", nullptr},
      {"2024-02-29T23:59:60.123456789+14:00", nullptr},
      {"2026-12-01T08:30:00-05:30", nullptr},
      {"2025-02-29T00:00:00Z", "the 'day' component is out of range"},
      {"2026-04-31T00:00:00Z", "the 'day' component is out of range"},
      {"2026-00-10T00:00:00Z", "the 'month' component is out of range"},
      {"2026-12-01T24:00:00Z", "the 'hour' component is out of range"},
      {"2026-12-01T08:60:00Z", "the 'minute' component is out of range"},
      {"2026-12-01", "premature end of input"},
      {"2026-12-01T08:30:00", "premature end of input"},
      {"2026-12-01 08:30:00Z", "a character literal was not valid"},
      {"2026-12-01T08:30:00.Z", "the 'subsecond' component could not be parsed"},
      {"2026-12-01T08:30:00+0100", "a character literal was not valid"},
      {"2026-12-01T08:30:00+24:00", "the 'offset hour' component is out of range"},
      {"2026-12-01T08:30:00Z ", "unexpected trailing characters"},
      {"26-12-01T08:30:00Z", "the 'year' component could not be parsed"},
      {"", "premature end of input"},
  };
  // Null means the text parsed; otherwise the message is compared verbatim, so any change of
  // wording in the parser fails here.
  for (const auto& [text, message] : cases) {
    auto error = rfc3339_error(text);
    if (!message)
      EXPECT_EQ(error, std::nullopt) << text;
    else
      EXPECT_EQ(error, std::string(message)) << text;
  }
}

// Pre-release parts rank below the release, with numbers compared as numbers (beta.1 below
// beta.11). Build parts, which semver leaves out of precedence, rank above the release here and
// follow the same field rules: +2 below +10, numeric +10 below +a, and +a below its longer +a.1.
TEST(VersionOrder, BuildPartRanksLast) {
  // Each version ranks strictly below the next.
  const char* ascending[] = {"0.4.4-alpha", "0.4.4-alpha.1", "0.4.4-beta.1", "0.4.4-beta.11", "0.4.4-rc.1",
                             "0.4.4",       "0.4.4+1",       "0.4.4+2",      "0.4.4+10",      "0.4.4+a",
                             "0.4.4+a.1",   "0.4.5",         "1.0.0"};
  // Only neighbours are compared, both ways round, so a comparison that is not antisymmetric
  // fails.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = semver::parse(ascending[i]), b = semver::parse(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i];
    EXPECT_LT(semver::compare_with_build(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(semver::compare_with_build(*b, *a), 0) << ascending[i + 1] << " > " << ascending[i];
  }
  // Identical build parts compare as zero.
  EXPECT_EQ(semver::compare_with_build(*semver::parse("1.0.0+b.1"), *semver::parse("1.0.0+b.1")), 0);
  // Both leading lowercase v characters of vv1.0.0 go, but an uppercase V stays.
  EXPECT_EQ(strip_v("vv1.0.0"), "1.0.0");
  EXPECT_EQ(strip_v("V1.0.0"), "V1.0.0");
}

}  // namespace
}  // namespace velmora::platform::updater
