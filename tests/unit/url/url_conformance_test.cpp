// The web-platform-tests URL data (urltestdata.json, toascii.json) and our own cases in the same
// format. Each input is copied into a heap buffer of exactly its size so that sanitizers catch
// any read past the end.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/url/url.h"

namespace velmora::platform::url {
namespace {

using nlohmann::json;

json load(const std::string& path) {
  std::ifstream file(path);
  EXPECT_TRUE(file.good()) << "cannot open " << path;
  return json::parse(file);
}

// Parses from an exact-size copy of `text`.
std::optional<Url> parse_exact(const std::string& text, const Url* base = nullptr) {
  std::unique_ptr<char[]> copy(new char[text.size()]);
  std::memcpy(copy.get(), text.data(), text.size());
  return Url::parse(std::string_view(copy.get(), text.size()), base);
}

std::string port_text(const Url& u) { return u.port() ? std::to_string(*u.port()) : ""; }

// Runs every object of a urltestdata-style array; returns the number of cases run.
int run_url_cases(const json& cases) {
  int run = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const json& t = cases[i];
    if (!t.is_object()) continue;
    ++run;
    const std::string input = t.at("input").get<std::string>();
    SCOPED_TRACE("case #" + std::to_string(i) + " input " + json(input).dump() +
                 (t.contains("base") && !t["base"].is_null()
                      ? " base " + t["base"].dump()
                      : std::string(" no base")));
    std::optional<Url> base;
    if (t.contains("base") && !t["base"].is_null()) {
      base = parse_exact(t["base"].get<std::string>());
      if (!base) {
        ADD_FAILURE() << "base does not parse";
        continue;
      }
    }
    std::optional<Url> url = parse_exact(input, base ? &*base : nullptr);
    if (t.value("failure", false)) {
      EXPECT_FALSE(url.has_value()) << "parsed to " << url->href();
      continue;
    }
    if (!url) {
      ADD_FAILURE() << "failed to parse, expected " << t.at("href");
      continue;
    }
    EXPECT_EQ(url->href(), t.at("href").get<std::string>());
    if (t.contains("origin")) {
      EXPECT_EQ(url->origin(), t["origin"].get<std::string>());
    }
    EXPECT_EQ(url->protocol(), t.at("protocol").get<std::string>());
    EXPECT_EQ(url->username(), t.at("username").get<std::string>());
    EXPECT_EQ(url->password(), t.at("password").get<std::string>());
    EXPECT_EQ(url->host(), t.at("host").get<std::string>());
    EXPECT_EQ(url->hostname(), t.at("hostname").get<std::string>());
    EXPECT_EQ(port_text(*url), t.at("port").get<std::string>());
    EXPECT_EQ(url->pathname(), t.at("pathname").get<std::string>());
    EXPECT_EQ(url->search(), t.at("search").get<std::string>());
    EXPECT_EQ(url->hash(), t.at("hash").get<std::string>());
    if (t.contains("searchParams")) {
      // URLSearchParams reads the query and serializes it again.
      std::string query(url->query().value_or(""));
      EXPECT_EQ(form_urlencoded_serialize(form_urlencoded_parse(query)),
                t["searchParams"].get<std::string>());
    }
    // The serialization is a fixed point of the parser.
    if (auto again = parse_exact(url->href())) {
      EXPECT_EQ(again->href(), url->href()) << "re-parse of href";
    } else {
      ADD_FAILURE() << "href does not re-parse: " << url->href();
    }
  }
  return run;
}

TEST(UrlConformance, UrlTestData) {
  json cases = load(URL_CONFORMANCE_DIR "/urltestdata.json");
  EXPECT_GT(run_url_cases(cases), 800);
}

TEST(UrlConformance, OwnCases) {
  json cases = load(URL_OWN_CASES);
  EXPECT_GT(run_url_cases(cases), 10);
}

// toascii.json, run the way the WPT harness runs it: "https://" + input + "/x".
TEST(UrlConformance, ToAscii) {
  json cases = load(URL_CONFORMANCE_DIR "/toascii.json");
  int run = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const json& t = cases[i];
    if (!t.is_object()) continue;
    ++run;
    const std::string input = t.at("input").get<std::string>();
    SCOPED_TRACE("case #" + std::to_string(i) + " input " + json(input).dump());
    std::optional<Url> url = parse_exact("https://" + input + "/x");
    if (t.at("output").is_null()) {
      EXPECT_FALSE(url.has_value()) << "parsed to " << url->href();
      continue;
    }
    const std::string expected = t["output"].get<std::string>();
    if (!url) {
      ADD_FAILURE() << "failed to parse, expected host " << expected;
      continue;
    }
    EXPECT_EQ(url->host(), expected);
    EXPECT_EQ(url->hostname(), expected);
    EXPECT_EQ(url->pathname(), "/x");
    EXPECT_EQ(url->href(), "https://" + expected + "/x");
  }
  EXPECT_GT(run, 80);
}

}  // namespace
}  // namespace velmora::platform::url
