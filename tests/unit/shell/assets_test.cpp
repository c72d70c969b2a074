/*
 * Checks the embedded asset table, which holds brotli-compressed files and decompresses one on
 * each lookup. Also covers the fallbacks resolve_asset applies to local paths, the compiled-in
 * rail page, and case-sensitive whole-string label globbing.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/frame_context.h"
#include "shell/context.h"

namespace velmora::shell {
namespace {

// Compresses into a buffer sized for the worst case, then shrinks it to the bytes actually
// written. An encoder failure fails the calling test.
std::vector<std::uint8_t> compress(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

std::string text(const std::optional<std::vector<std::uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

TEST(EmbeddedAssets, LookupDecompressesOnEveryHitAndNeverHandsOutPartialData) {
  const auto page = compress("<!doctype html><p>Seite</p>");
  const auto other = compress("body{}");
  // Dropping the last 3 bytes leaves an incomplete stream, which get must reject rather than
  // return a prefix.
  auto truncated = page;
  truncated.resize(truncated.size() - 3);
  std::vector<std::uint8_t> garbage(page.size(), 0x5a);
  EmbeddedAssets assets({
      {"/index.html", {page.data(), page.size()}},
      {"/style.css", {other.data(), other.size()}},
      {"/cut.html", {truncated.data(), truncated.size()}},
      {"/garbage.html", {garbage.data(), garbage.size()}},
  });

  auto first = assets.get("/index.html");
  auto second = assets.get("/index.html");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  // Each hit decompresses into its own buffer, so writing to one result cannot change later
  // lookups.
  EXPECT_NE(first->data(), second->data());  // a new buffer each time
  (*first)[0] = 'X';
  EXPECT_EQ(text(assets.get("/index.html")), "<!doctype html><p>Seite</p>");

  // Keys match exactly: a path without the leading slash, or with a different case, finds nothing.
  EXPECT_FALSE(assets.get("index.html"));  // exact match only
  EXPECT_FALSE(assets.get("/INDEX.html"));
  EXPECT_FALSE(assets.get("/cut.html"));
  EXPECT_FALSE(assets.get("/garbage.html"));
}

TEST(EmbeddedAssets, LocalAddressesFallBackToTheMainPage) {
  const auto page = compress("main");
  const auto help = compress("help");
  const auto docs = compress("docs");
  EmbeddedAssets assets({{"/index.html", {page.data(), page.size()}},
                         {"/help.html", {help.data(), help.size()}},
                         {"/docs/index.html", {docs.data(), docs.size()}}});
  // /help is served from /help.html and /docs from /docs/index.html. The root, an unknown path and
  // the empty path all get /index.html.
  struct Case {
    const char* path;
    const char* served;
  } cases[] = {
      {"/index.html", "main"}, {"/help", "help"}, {"/help.html", "help"}, {"/docs", "docs"},
      {"/", "main"},           {"/nothing/here", "main"}, {"", "main"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(resolve_asset(assets, c.path)), c.served) << c.path;
  // Without an /index.html entry, nothing is served.
  EXPECT_FALSE(resolve_asset(EmbeddedAssets{}, "/index.html"));
}

// Uses the real compiled-in table. The rail page must be an HTML document with an element whose id
// is leiste, and must carry no Content-Security-Policy text.
TEST(EmbeddedAssets, TheRailPageIsCompiledIn) {
  auto page = config::embedded_assets().get("/index.html");
  ASSERT_TRUE(page);
  const std::string html(page->begin(), page->end());
  EXPECT_TRUE(html.starts_with("<!doctype html>") || html.starts_with("<!DOCTYPE html>"));
  EXPECT_NE(html.find("id=\"leiste\""), std::string::npos);
  EXPECT_EQ(html.find("Content-Security-Policy"), std::string::npos);
}

// * matches any run of characters, including an empty one, and ? matches exactly one character.
// The pattern must cover the whole label with matching case.
TEST(GlobMatch, WholeLabelCaseSensitive) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"rail", "rail", true},   {"rail", "Rail", false}, {"rail", "rail2", false}, {"rail", "xrail", false},
      {"inst-*", "inst-i1", true}, {"inst-*", "inst-", true}, {"*", "", true},    {"?", "", false},
      {"a*b*c", "aXbYc", true}, {"a*b*c", "aXbY", false}, {"*-*", "viewer-0", true},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

}  // namespace
}  // namespace velmora::shell
