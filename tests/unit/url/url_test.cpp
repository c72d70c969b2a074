// The Url accessors that the conformance data does not reach: null versus empty components,
// host kinds, set_query, origins of blob URLs and ill-formed UTF-8 input.
#include <gtest/gtest.h>

#include "platform/url/url.h"

namespace velmora::platform::url {
namespace {

// Parses `input` and records a failure, with the input text, if it does not parse. On failure it
// parses "invalid:" instead, so the test keeps running and the later expectations on the result
// report the mismatch.
Url must_parse(std::string_view input) {
  auto url = Url::parse(input);
  EXPECT_TRUE(url.has_value()) << input;
  return url ? *url : *Url::parse("invalid:");
}

TEST(UrlAccessors, HostTextByKind) {
  struct Case {
    const char* input;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {"https://Team.Velmora.App:8443/", "team.velmora.app"},
      {"http://0x7f.1/", "127.0.0.1"},
      {"http://[::1]:80/", "[::1]"},
      {"sc://Opaque%41Host/", "Opaque%41Host"},
      {"sc:///path", ""},
      {"file:///etc/hosts", ""},
      {"sc:/path", std::nullopt},
      {"mailto:x@y", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Url url = must_parse(c.input);
    EXPECT_EQ(url.host_text(), c.host);
    // has_host must report true for empty hosts too.
    EXPECT_EQ(url.has_host(), c.host.has_value());
  }
}

TEST(UrlAccessors, NullAndEmptyQueryAndFragmentDiffer) {
  Url none = must_parse("https://a.example/p");
  EXPECT_EQ(none.query(), std::nullopt);
  EXPECT_EQ(none.fragment(), std::nullopt);

  // "?#" makes both the query and the fragment present and empty. search() and hash() still give
  // "", the same as for absent parts, but href keeps "?#".
  Url empty = must_parse("https://a.example/p?#");
  ASSERT_TRUE(empty.query().has_value());
  EXPECT_EQ(*empty.query(), "");
  ASSERT_TRUE(empty.fragment().has_value());
  EXPECT_EQ(*empty.fragment(), "");
  EXPECT_EQ(empty.search(), "");
  EXPECT_EQ(empty.hash(), "");
  EXPECT_EQ(empty.href(), "https://a.example/p?#");

  Url full = must_parse("https://a.example/p?q=1#f");
  EXPECT_EQ(*full.query(), "q=1");
  EXPECT_EQ(*full.fragment(), "f");
}

TEST(UrlAccessors, PortsAndSchemes) {
  // A port equal to the scheme's default is dropped. 80 is the default for ws but not for https,
  // and sc has no default at all.
  EXPECT_EQ(must_parse("https://a.example:443/").port(), std::nullopt);
  EXPECT_EQ(must_parse("https://a.example:80/").port(), 80);
  EXPECT_EQ(must_parse("ws://a.example:80/").port(), std::nullopt);
  EXPECT_EQ(must_parse("sc://a.example:80/").port(), 80);
  EXPECT_EQ(Url::default_port("ftp"), 21);
  EXPECT_EQ(Url::default_port("wss"), 443);
  EXPECT_EQ(Url::default_port("file"), std::nullopt);

  // The scheme is lowercased, and protocol() adds the colon. No "/" follows "mailto:", so the path
  // is opaque.
  Url opaque = must_parse("Mailto:x@y");
  EXPECT_EQ(opaque.scheme(), "mailto");
  EXPECT_EQ(opaque.protocol(), "mailto:");
  EXPECT_TRUE(opaque.has_opaque_path());
  EXPECT_FALSE(opaque.is_special());
  EXPECT_TRUE(must_parse("FILE:///x").is_special());
}

TEST(UrlAccessors, BlobOriginIsTheWrappedHttpOrigin) {
  EXPECT_EQ(must_parse("blob:https://team.velmora.app:8443/uuid").origin(),
            "https://team.velmora.app:8443");
  // A blob URL takes its origin from the wrapped URL only when that URL parses with an http(s)
  // scheme. Otherwise the origin is "null".
  EXPECT_EQ(must_parse("blob:file:///x").origin(), "null");
  EXPECT_EQ(must_parse("blob:not a url").origin(), "null");
}

TEST(UrlAccessors, IllFormedUtf8BecomesReplacementCharacter) {
  // A lone continuation byte and a truncated sequence, in the path and in the fragment.
  Url url = must_parse(std::string_view("https://a.example/\x80x\xE2\x82#\xFF", 25));
  // Each ill-formed sequence becomes one U+FFFD, written as EF BF BD. The truncated E2 82 yields
  // one replacement, not two.
  EXPECT_EQ(url.pathname(), "/%EF%BF%BDx%EF%BF%BD");
  EXPECT_EQ(url.hash(), "#%EF%BF%BD");
  // In a domain it is a forbidden U+FFFD.
  EXPECT_FALSE(Url::parse("https://a%FF.example/").has_value());
}

TEST(UrlSetQuery, ReplacesOnlyTheQuery) {
  Url url = must_parse("https://u:p@a.example:8443/p?old=1#frag");
  url.set_query("new=2");
  EXPECT_EQ(url.href(), "https://u:p@a.example:8443/p?new=2#frag");
  EXPECT_EQ(url.hash(), "#frag");
  EXPECT_EQ(url.username(), "u");
  EXPECT_EQ(url.port(), 8443);

  // nullopt removes the "?", while "" below keeps it.
  url.set_query(std::nullopt);
  EXPECT_EQ(url.href(), "https://u:p@a.example:8443/p#frag");
  EXPECT_EQ(url.query(), std::nullopt);

  url.set_query("");
  EXPECT_EQ(url.href(), "https://u:p@a.example:8443/p?#frag");
}

TEST(UrlSetQuery, EncodesWhatCannotStandInAQuery) {
  Url special = must_parse("https://a.example/");
  // In a special URL, "#", space and "'" are encoded, and the existing "%20" is left as it is.
  special.set_query("a=%20b#c d'");
  EXPECT_EQ(special.href(), "https://a.example/?a=%20b%23c%20d%27");
  // Parsing the result again must give the same href.
  EXPECT_EQ(Url::parse(special.href())->href(), special.href());

  // A non-special URL leaves "'" unencoded.
  Url other = must_parse("sc:opaque");
  other.set_query("x'y");
  EXPECT_EQ(other.href(), "sc:opaque?x'y");
}

}  // namespace
}  // namespace velmora::platform::url
