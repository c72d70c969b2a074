// Names from servers that the file system would refuse: shortened at a character boundary, the
// extension kept, with room for every numbered form.

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "shell/file_names.h"

namespace velmora::shell {
namespace {

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(FitFileName, LongNamesAreCutSoThatEveryNumberedFormFits) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const std::string zhe = "\xD0\x96";        // two bytes
  const std::string emoji = "\xF0\x9F\x93\x84";  // four bytes
  const std::vector<Case> cases = {
      {"report.pdf", "report.pdf"},
      {repeat("a", 245) + ".txt", repeat("a", 245) + ".txt"},  // 249 bytes: fits as it is
      {repeat("a", 246) + ".txt", repeat("a", 245) + ".txt"},
      {repeat("a", 300) + ".tar.gz", repeat("a", 300).substr(0, 246) + ".gz"},
      {repeat(zhe, 130) + ".txt", repeat(zhe, 122) + ".txt"},  // never half a character
      {repeat(emoji, 70), repeat(emoji, 62)},
      {"." + repeat("p", 300), "." + repeat("p", 248)},               // a leading dot is no extension
      {"x." + repeat("e", 300), "x." + repeat("e", 247)},             // an extension too long to keep
      {repeat("n", 300) + ".", repeat("n", 248) + "."},
  };
  for (const auto& c : cases) {
    const std::string fitted = fit_file_name(c.name);
    EXPECT_EQ(fitted, c.expected) << c.name.size() << " bytes: " << c.name.substr(0, 20);
    EXPECT_LE(numbered_file_name(fitted, 999).size(), std::size_t{NAME_MAX}) << c.name.substr(0, 20);
  }
}

}  // namespace
}  // namespace velmora::shell
