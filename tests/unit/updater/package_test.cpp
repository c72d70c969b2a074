// Unpacking packages, hostile ones included: what is written, what is refused, and that
// nothing is ever written outside the destination.
#include "platform/updater/package.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "update_fixture.h"

namespace velmora::platform::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Unpacked {
  std::optional<std::string> error;
  fs::path destination;
};

std::string bytes_of(const fs::path& file) { return test::read_file(file); }

// Reads the whole archive into memory, because unpack takes bytes rather than a path; returns
// unpack's error text, or nullopt on success.
std::optional<std::string> unpack_file(const fs::path& archive, const fs::path& destination) {
  std::string bytes = bytes_of(archive);
  return unpack({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, destination);
}

std::map<std::string, std::string> tree(const fs::path& root) { return test::snapshot(root); }

// Entries are described as JSON and built into a tar.gz by a Python script, so the archive can
// hold what an ordinary tar run would not produce: names with ./ and doubled slashes, a duplicated
// name, and links.
TEST(Unpack, EntriesBelowTheTopLevelFolder) {
  test::TempFolder t;
  fs::path archive = t.path() / "p.tar.gz";
  json entries = json::array({
      {{"name", "velmora-0.5.0/"}, {"type", "dir"}},
      {{"name", "velmora-0.5.0/bin/velmora"}, {"data", "#!/bin/sh\n"}, {"mode", 0755}},
      {{"name", "./velmora-0.5.0/share/a"}, {"data", "a"}},
      {{"name", "velmora-0.5.0//share/./b"}, {"data", "b"}},
      {{"name", "velmora-0.5.0/bin/link"}, {"type", "symlink"}, {"target", "velmora"}},
      {{"name", "velmora-0.5.0/share/deep/up"}, {"type", "symlink"}, {"target", "../../bin/velmora"}},
      {{"name", "velmora-0.5.0/share/hard"}, {"type", "hardlink"}, {"target", "velmora-0.5.0/share/a"}},
      {{"name", "velmora-0.5.0/s"}, {"type", "symlink"}, {"target", "f"}},
      {{"name", "velmora-0.5.0/s"}, {"data", "replaces the link"}},
  });
  // The JSON is shell-quoted as a single argument, because it holds spaces and quotes.
  test::run("python3 " VELMORA_TEST_MAKE_TAR " " + test::shell_quote(archive.string()) + " " +
            test::shell_quote(entries.dump()));
  fs::path dest = t.path() / "dest";
  fs::create_directory(dest);
  auto error = unpack_file(archive, dest);
  ASSERT_FALSE(error) << *error;
  // The top folder velmora-0.5.0 is stripped from every name, and ./, // and /./ are normalised
  // away. Snapshot values read dir, file:content or link:target. share/deep appears although no
  // entry names it, so parent folders are made as needed.
  std::map<std::string, std::string> expected = {
      {"bin", "dir"},
      {"bin/velmora", "file:#!/bin/sh\n"},
      {"bin/link", "link:velmora"},
      {"share", "dir"},
      {"share/a", "file:a"},
      {"share/b", "file:b"},
      {"share/hard", "file:a"},
      {"share/deep", "dir"},
      {"share/deep/up", "link:../../bin/velmora"},
      {"s", "file:replaces the link"},  // written in the link's place, not through it
  };
  EXPECT_EQ(tree(dest), expected);
  // The mode given in the entry is applied, so the owner exec bit is set.
  EXPECT_NE(fs::status(dest / "bin/velmora").permissions() & fs::perms::owner_exec, fs::perms::none);
  // The hard link shares share/a's inode rather than copying it, so share/a counts two links. Its
  // target is named with the top folder, unlike the stripped names.
  EXPECT_EQ(fs::hard_link_count(dest / "share/a"), 2u);
}

// Every case puts one bad entry after a good one, so unpacking must fail even though something was
// already written. The tree check then shows exactly what was left.
TEST(Unpack, HostileEntriesAreRefused) {
  struct Case {
    const char* what;
    json entry;
  };
  // Symlink targets are judged from the link's own folder once the top folder is stripped: a/../..
  // from app/up climbs above the destination, while ../../bin/velmora from share/deep/up in the
  // first test does not. A hard link must name an entry already unpacked.
  const Case cases[] = {
      {"dot-dot first", {{"name", "../x"}, {"data", "x"}}},
      {"dot-dot inside", {{"name", "app/../../x"}, {"data", "x"}}},
      {"dot-dot below the top", {{"name", "app/sub/../../x"}, {"data", "x"}}},
      {"absolute", {{"name", "/tmp/velmora-absolute-x"}, {"data", "x"}}},
      {"link to /etc", {{"name", "app/etc"}, {"type", "symlink"}, {"target", "/etc"}}},
      {"link climbing out", {{"name", "app/up"}, {"type", "symlink"}, {"target", "../x"}}},
      {"link climbing out late", {{"name", "app/d/up"}, {"type", "symlink"}, {"target", "a/../../../x"}}},
      {"link with dot-dot after a name", {{"name", "app/up"}, {"type", "symlink"}, {"target", "a/../.."}}},
      {"link as the top folder", {{"name", "app"}, {"type", "symlink"}, {"target", "."}}},
      {"hard link to /etc/passwd", {{"name", "app/passwd"}, {"type", "hardlink"}, {"target", "/etc/passwd"}}},
      {"hard link climbing out", {{"name", "app/h"}, {"type", "hardlink"}, {"target", "../x"}}},
      {"hard link to nothing unpacked", {{"name", "app/h"}, {"type", "hardlink"}, {"target", "app/none"}}},
      {"FIFO", {{"name", "app/fifo"}, {"type", "fifo"}}},
      {"device", {{"name", "app/null"}, {"type", "chr"}}},
  };
  for (const auto& c : cases) {
    test::TempFolder t;
    fs::path archive = t.path() / "p.tar.gz";
    // app/ok comes first, so the destination is no longer empty when the bad entry is met.
    json entries = json::array({{{"name", "app/ok"}, {"data", "ok"}}, c.entry});
    test::run("python3 " VELMORA_TEST_MAKE_TAR " " + test::shell_quote(archive.string()) + " " +
              test::shell_quote(json(entries).dump()));
    // The destination sits two levels below the temporary folder, so a write one level above it
    // still lands inside the folder the tree check counts.
    fs::path dest = t.path() / "a" / "dest";
    fs::create_directories(dest);
    auto error = unpack_file(archive, dest);
    ASSERT_TRUE(error) << c.what;
    EXPECT_NE(error->find("was refused"), std::string::npos) << c.what << ": " << *error;
    // Nothing beside the destination, nothing above it.
    EXPECT_EQ(tree(t.path()).size(), 4u) << c.what;  // p.tar.gz, a, a/dest, a/dest/ok
    // Only the absolute case aims here, but this is checked after every case.
    EXPECT_FALSE(fs::exists("/tmp/velmora-absolute-x"));
  }
}

// app/via links to the real folder app/real, so following it would put app/via/x at real/x. The
// entry must be refused instead.
TEST(Unpack, WritingThroughALinkOfThePackageIsRefused) {
  test::TempFolder t;
  fs::path archive = t.path() / "p.tar.gz";
  json entries = json::array({
      {{"name", "app/real"}, {"type", "dir"}},
      {{"name", "app/via"}, {"type", "symlink"}, {"target", "real"}},
      {{"name", "app/via/x"}, {"data", "x"}},
  });
  test::run("python3 " VELMORA_TEST_MAKE_TAR " " + test::shell_quote(archive.string()) + " " +
            test::shell_quote(entries.dump()));
  fs::path dest = t.path() / "dest";
  fs::create_directory(dest);
  // Any returned message means the archive was refused.
  EXPECT_TRUE(unpack_file(archive, dest));
  EXPECT_FALSE(fs::exists(dest / "real/x"));
}

// Random text, empty input and a stream cut off after four bytes must each be rejected with a
// non-empty message.
TEST(Unpack, WhatIsNotAGzippedTarArchive) {
  test::TempFolder t;
  for (std::string bytes : {std::string("not an archive"), std::string(), std::string("\x1f\x8b\x08\x00", 4)}) {
    auto error = unpack({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, t.path());
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->empty());
  }
  // A plain (uncompressed) tar is not the package format either.
  fs::create_directories(t.path() / "src/app");
  test::write_file(t.path() / "src/app/f", "f");
  // Built with the system tar, so the entries themselves are valid and the missing compression is
  // the only reason left for the error.
  test::run("tar -cf " + test::shell_quote((t.path() / "plain.tar").string()) + " -C " +
            test::shell_quote((t.path() / "src").string()) + " app");
  fs::create_directory(t.path() / "dest");
  EXPECT_TRUE(unpack_file(t.path() / "plain.tar", t.path() / "dest"));
}

}  // namespace
}  // namespace velmora::platform::updater
