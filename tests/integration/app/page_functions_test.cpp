// The rail page's own functions in the engine that runs them: the colour and the initials of
// a name (UTF-16 code units and full Unicode upper-casing are the engine's), and what a drawn
// bar shows for tooltips and the active marker.

#include <gtest/gtest.h>

#include "app_runner.h"

namespace velmora::test {
namespace {

// Lone surrogates cannot travel as JSON text, so the page writes every surrogate as \uXXXX.
const char* kShowSurrogates = "const zeig = (s) => s.replace(/[\\uD800-\\uDFFF]/g, (c) => '\\\\u' + c.charCodeAt(0).toString(16));";

struct Case {
  std::string input;
  std::string expected;
};

TEST(AppRailPage, ColoursInitialsAndTooltipsInWebKit) {
  const std::vector<Case> colours = {
      {"abc", "hsl(234 45% 38%)"},
      {"", "hsl(0 45% 38%)"},
      {"\xF0\x9F\x98\x80", "hsl(277 45% 38%)"},  // U+1F600: only its high surrogate 0xD83D counts
      {"Tannhaldener T\xC3\xBC" "ftler", "hsl(255 45% 38%)"},
  };
  const std::vector<Case> initials = {
      {"Tannhaldener T\xC3\xBC" "ftler", "TT"},
      {"stra\xC3\x9F" "e", "S"},
      {"\xC3\x9F" "x", "SS"},  // upper-casing lengthens
      {"  a-b_c.d ", "AB"},
      {"-_.", "?"},
      {"", "?"},
      {"\xF0\x9F\x98\x80 x", "\\ud83dX"},
      {"\xC2\xA0\xC3\xA4rger\xE2\x80\x83im\nB\xC3\xBCro", "\xC3\x84I"},  // no-break and em space count as white space
      {"eins zwei drei", "EZ"},
  };
  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for(app, "rail", "!document.getElementById('voll').hidden"));
    for (const auto& c : colours)
      EXPECT_EQ(eval(app, "rail", "farbe(" + js_string(c.input) + ")"), c.expected) << c.input;
    for (const auto& c : initials)
      EXPECT_EQ(eval(app, "rail", std::string("(() => { ") + kShowSurrogates + " return zeig(kuerzel(" +
                                      js_string(c.input) + ")); })()"),
                c.expected)
          << c.input;

    // A View drawn straight into the page: the short address of each tooltip, and an active
    // id that names no instance marks no button.
    auto drawn = eval(app, "rail", R"JS((() => {
      const adressen = ['https://x.de/', 'http://127.0.0.1:8080/a/b/', 'https://x.de/pfad', 'HTTPS://x.de/',
                        'https://x.de//', 'https://https://x.de/'];
      zeichne({instances: adressen.map((a, i) => ({id: 'i' + i, name: 'N' + i, address: a})), active: 'keins',
               expanded: false});
      const knoepfe = [...document.querySelectorAll('#leiste .inst')];
      return {titel: knoepfe.map((b) => b.title), aktiv: document.querySelectorAll('#leiste .aktiv').length,
              letzter: document.getElementById('leiste').lastChild.className};
    })())JS");
    EXPECT_EQ(drawn["titel"], (nlohmann::json{"N0\nx.de", "N1\n127.0.0.1:8080/a/b", "N2\nx.de/pfad",
                                              "N3\nHTTPS://x.de", "N4\nx.de/", "N5\nhttps://x.de"}));
    EXPECT_EQ(drawn["aktiv"], 0);
    EXPECT_EQ(drawn["letzter"], "plus");
  });
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.status, 0) << run.errors;
}

}  // namespace
}  // namespace velmora::test
