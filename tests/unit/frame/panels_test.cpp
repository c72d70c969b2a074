// What a script panel says of the page that asks (its title), and how one page's panels follow
// each other: when the check box that blocks them is offered, and how long a block holds.
// Times are set by the test.

#include <gtest/gtest.h>

#include <utility>

#include "frame/panels.h"

namespace velmora::frame {
namespace {

using namespace std::chrono_literals;

TEST(PanelTitle, NamesTheHostOfThePageThatAsks) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://team.example/app/start?x=1#y", "team.example"},
      {"https://team.example:443/", "team.example"},
      {"https://team.example:8443/", "team.example:8443"},
      {"http://127.0.0.1:8080/seite", "127.0.0.1:8080"},
      {"http://[::1]:8080/", "[::1]:8080"},
      {"https://user:geheim@team.example/", "team.example"},
      {"https://B\xC3\x9C" "CHER.example/", "xn--bcher-kva.example"},  // in its ASCII form
      {"about:blank", "about:"},
      {"data:text/html,<script>prompt('Passwort')</script>", "data:"},
      {"file:///home/user/seite.html", "file:"},
      {"", ""},
      {"not an address", ""},
  };
  for (const auto& [address, title] : cases) EXPECT_EQ(panel_title(address), title) << address;
}

TEST(PanelPace, TheBoxIsOfferedFromTheDocumentsSecondPanelWhateverTheTimeBetween) {
  const PanelPace::TimePoint t0{};
  PanelPace pace;
  EXPECT_FALSE(pace.offers_blocking(t0));  // the page's first panel
  EXPECT_FALSE(pace.offers_blocking(t0 + 1h));
  pace.answered(t0, false);

  // The second panel offers it, however long after the answer it comes.
  for (auto after : {0ms, 2999ms, 3000ms, 3001ms, 60000ms, 86400000ms})
    EXPECT_TRUE(pace.offers_blocking(t0 + after)) << after.count();

  // A page that asks again more than 3 s after each answer keeps being offered it.
  pace.answered(t0 + 10s, false);
  pace.answered(t0 + 20s, false);
  EXPECT_TRUE(pace.offers_blocking(t0 + 30s));
  EXPECT_FALSE(pace.blocked());
}

TEST(PanelPace, ABlockHoldsUntilTheNextDocumentWhichStartsCountingAgain) {
  const PanelPace::TimePoint t0{};
  PanelPace pace;
  pace.answered(t0, false);

  // Ticked: blocked, and a later answer without the tick does not lift it.
  pace.answered(t0 + 1s, true);
  EXPECT_TRUE(pace.blocked());
  pace.answered(t0 + 2s, false);
  EXPECT_TRUE(pace.blocked());

  // A new document shows its panels again. A page that reloads itself right after an answer
  // is still offered the box on the new document's first panel; one that waits is not, and is
  // offered it from that document's second panel on.
  pace.new_document();
  EXPECT_FALSE(pace.blocked());
  EXPECT_TRUE(pace.offers_blocking(t0 + 5s));
  EXPECT_FALSE(pace.offers_blocking(t0 + 6s));
  pace.answered(t0 + 60s, false);
  EXPECT_TRUE(pace.offers_blocking(t0 + 120s));

  pace.new_document();
  EXPECT_FALSE(pace.offers_blocking(t0 + 200s));
}

}  // namespace
}  // namespace velmora::frame
