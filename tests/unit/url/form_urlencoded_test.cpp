// application/x-www-form-urlencoded parsing and serializing, and appending pairs to a query.
#include <gtest/gtest.h>

#include "platform/url/url.h"

namespace velmora::platform::url {
namespace {

// Empty pieces between & are dropped, and a pair without = gets an empty value; only the first =
// splits. + becomes a space before percent decoding, so %2B stays a literal +. Malformed percent
// sequences stay as text, each invalid UTF-8 byte sequence becomes U+FFFD, and duplicate names
// keep their order.
TEST(FormUrlencoded, Parse) {
  struct Case {
    std::string_view input;
    FormPairs expected;
  };
  const Case cases[] = {
      {"", {}},
      {"&&", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a", {{"a", ""}}},
      {"=v", {{"", "v"}}},
      {"a==b=c", {{"a", "=b=c"}}},
      {"a+b=c+d%2B", {{"a b", "c d+"}}},
      {"x=%zz%4", {{"x", "%zz%4"}}},
      {"n=%C3%A4%E2%82%AC", {{"n", "\xC3\xA4\xE2\x82\xAC"}}},
      {"bad=%FF%C3", {{"bad", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    EXPECT_EQ(form_urlencoded_parse(c.input), c.expected);
  }
}

// A space becomes + and + becomes %2B; only ASCII letters, digits and *-._ stay as they are. Every
// other byte, UTF-8 included, is percent-encoded in uppercase hex. Pairs are joined by &, and an
// empty list gives an empty string.
TEST(FormUrlencoded, Serialize) {
  struct Case {
    FormPairs pairs;
    std::string_view expected;
  };
  const Case cases[] = {
      {{}, ""},
      {{{"", ""}}, "="},
      {{{"a b", "c+d"}}, "a+b=c%2Bd"},
      {{{"keep", "AZaz09*-._"}}, "keep=AZaz09*-._"},
      {{{"enc", "!'()~&=/?#%"}}, "enc=%21%27%28%29%7E%26%3D%2F%3F%23%25"},
      {{{"ä", "€"}}, "%C3%A4=%E2%82%AC"},
      {{{"a", "1"}, {"b", "2"}}, "a=1&b=2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.expected));
    EXPECT_EQ(form_urlencoded_serialize(c.pairs), c.expected);
  }
}

// The pairs hold a space, &, =, +, % and non-ASCII text, and all must survive serializing and
// parsing unchanged.
TEST(FormUrlencoded, RoundTrip) {
  const FormPairs pairs = {{"q", "a b&c=d"}, {"€", "+%"}, {"", ""}};
  EXPECT_EQ(form_urlencoded_parse(form_urlencoded_serialize(pairs)), pairs);
}

// A "?" is added when there is no query, and an "&" follows a non-empty existing query; an empty
// "?" gets no leading "&". The pairs are form-urlencoded, so "#" becomes %23, and the fragment
// stays after the new query. An empty list leaves the URL as it was, adding no "?".
TEST(AppendQueryPairs, JoinsAndKeepsFragment) {
  struct Case {
    std::string_view url;
    FormPairs pairs;
    std::string_view expected;
  };
  const Case cases[] = {
      {"https://a.example/p", {{"app_port", "4711"}}, "https://a.example/p?app_port=4711"},
      {"https://a.example/p?", {{"k", "v w"}}, "https://a.example/p?k=v+w"},
      {"https://a.example/p?x=1", {{"k", "v"}, {"n", "2"}}, "https://a.example/p?x=1&k=v&n=2"},
      {"https://a.example/p#frag", {{"k", "v"}}, "https://a.example/p?k=v#frag"},
      {"https://a.example/p?x=%20#frag", {{"k", "#"}}, "https://a.example/p?x=%20&k=%23#frag"},
      {"https://a.example/p?x=1", {}, "https://a.example/p?x=1"},
      {"https://a.example/p", {}, "https://a.example/p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url));
    auto url = Url::parse(c.url);
    ASSERT_TRUE(url.has_value());
    append_query_pairs(*url, c.pairs);
    EXPECT_EQ(url->href(), c.expected);
  }
}

}  // namespace
}  // namespace velmora::platform::url
