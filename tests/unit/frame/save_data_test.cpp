// Page data saved as a file: the name rules, the folder under HOME, and that no existing file
// is replaced.

#include <cstdlib>
#include <fstream>

#include "fixture.h"
#include "frame/downloads.h"
#include "frame/save_data.h"

namespace velmora::frame {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// HOME points at a fresh folder with a Downloads folder for the test's lifetime.
struct SaveDataTest : ::testing::Test {
  TempDir home;
  std::optional<std::string> saved_home;
  fs::path downloads = home.path() / "Downloads";
  SaveDataTest() {
    if (const char* h = std::getenv("HOME")) saved_home = h;
    ::setenv("HOME", home.path().c_str(), 1);
    fs::create_directory(downloads);
  }
  ~SaveDataTest() override {
    if (saved_home)
      ::setenv("HOME", saved_home->c_str(), 1);
    else
      ::unsetenv("HOME");
  }
};

TEST_F(SaveDataTest, NamesComeFromTheLastComponentAndBlankOnesBecomeAnhang) {
  struct Case {
    std::optional<std::string> suggested;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Rechnung.pdf", "Rechnung.pdf"},
      {"Rechnung.pdf", "Rechnung (1).pdf"},
      {std::nullopt, "Anhang.pdf"},
      {"", "Anhang (1).pdf"},
      {"   ", "Anhang (2).pdf"},
      {"\xE3\x80\x80\t", "Anhang (3).pdf"},  // ideographic space and tab are white space too
      {"../../etc/evil.txt", "evil.txt"},
      {"/abs/folder/", "folder"},
      {"a/..", "Anhang (4).pdf"},
      {".", "Anhang (5).pdf"},
      {"  spaced .txt ", "  spaced .txt "},
      {"bad\xff.bin", "bad\xEF\xBF\xBD.bin"},
  };
  for (const auto& c : cases) {
    auto path = write_page_data(std::string("data of ") + c.expected, c.suggested);
    ASSERT_TRUE(path.has_value()) << c.expected;
    EXPECT_EQ(*path, downloads / c.expected);
    EXPECT_EQ(read(*path), "data of " + c.expected);
  }
  // Empty data is saved as an empty file; no data saves nothing.
  auto empty = write_page_data(std::string(), std::string("leer.txt"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(fs::file_size(*empty), 0u);
  EXPECT_EQ(write_page_data(std::nullopt, std::string("nichts.txt")), std::nullopt);
  EXPECT_FALSE(fs::exists(downloads / "nichts.txt"));
}

TEST_F(SaveDataTest, ExistingFilesStayAndAMissingFolderOrHomeSavesNothing) {
  std::ofstream(downloads / "x.txt") << "precious";
  fs::create_symlink(home.path() / "outside.txt", downloads / "x (1).txt");  // dangling: never written through
  auto path = write_page_data(std::string("new"), std::string("x.txt"));
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, downloads / "x (2).txt");
  EXPECT_EQ(read(downloads / "x.txt"), "precious");
  EXPECT_FALSE(fs::exists(home.path() / "outside.txt"));

  // Every name taken: nothing is saved, nothing replaced.
  std::ofstream(downloads / "full.txt") << "0";
  for (unsigned n = 1; n <= DUPLICATE_NAME_LIMIT; ++n)
    std::ofstream(downloads / ("full (" + std::to_string(n) + ").txt")) << n;
  EXPECT_EQ(write_page_data(std::string("new"), std::string("full.txt")), std::nullopt);
  EXPECT_EQ(read(downloads / "full (999).txt"), "999");

  fs::remove_all(downloads);
  EXPECT_EQ(write_page_data(std::string("d"), std::string("a.txt")), std::nullopt);
  EXPECT_FALSE(fs::exists(downloads));  // not created

  fs::create_directory(downloads);
  ::unsetenv("HOME");
  EXPECT_EQ(write_page_data(std::string("d"), std::string("a.txt")), std::nullopt);
  ::setenv("HOME", "", 1);
  EXPECT_EQ(write_page_data(std::string("d"), std::string("a.txt")), std::nullopt);
  EXPECT_TRUE(fs::is_empty(downloads));
}

}  // namespace
}  // namespace velmora::frame
