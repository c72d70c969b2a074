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

TEST(PanelPace, TheBoxIsOfferedFromTheSecondPanelInQuickSuccessionAndBlocksUntilANewDocument) {
  const PanelPace::TimePoint t0{};
  PanelPace pace;
  EXPECT_FALSE(pace.offers_blocking(t0));  // the page's first panel
  pace.answered(t0, false);

  struct Case {
    std::chrono::milliseconds after_answer;
    bool offered;
  } cases[] = {{0ms, true}, {2999ms, true}, {3000ms, true}, {3001ms, false}, {60000ms, false}};
  for (const Case& c : cases) EXPECT_EQ(pace.offers_blocking(t0 + c.after_answer), c.offered) << c.after_answer.count();

  // Answered slowly, the next panel offers nothing; answered at once, it does.
  pace.answered(t0 + 10s, false);
  EXPECT_FALSE(pace.offers_blocking(t0 + 20s));
  EXPECT_TRUE(pace.offers_blocking(t0 + 11s));
  EXPECT_FALSE(pace.blocked());

  // Ticked: blocked, and a later answer without the tick does not lift it.
  pace.answered(t0 + 11s, true);
  EXPECT_TRUE(pace.blocked());
  pace.answered(t0 + 12s, false);
  EXPECT_TRUE(pace.blocked());

  // A new document shows its panels again; a page that reloads itself between panels is still
  // offered the box.
  pace.new_document();
  EXPECT_FALSE(pace.blocked());
  EXPECT_TRUE(pace.offers_blocking(t0 + 13s));
}

}  // namespace
}  // namespace velmora::frame
