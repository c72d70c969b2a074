// What a script panel says of the page that asks (its title and the first line of its body), and
// how one page's panels follow each other: when the check box that blocks them is offered, and
// how long a block holds. Times are set by the test.

#include <gtest/gtest.h>

#include <utility>

#include "frame/panels.h"

namespace velmora::frame {
namespace {

using namespace std::chrono_literals;

TEST(PanelTitle, NamesTheHostOfThePageThatAsks) {
  const std::string instance = "https://team.example:8443/start";
  struct Case {
    const char* page;
    const char* title;
  } cases[] = {
      {"https://team.example/app/start?x=1#y", "team.example"},
      {"https://team.example:443/", "team.example"},
      {"https://team.example:8443/", "team.example:8443"},
      {"http://127.0.0.1:8080/seite", "127.0.0.1:8080"},
      {"http://[::1]:8080/", "[::1]:8080"},
      {"https://user:geheim@team.example/", "team.example"},
      {"https://B\xC3\x9C" "CHER.example/", "xn--bcher-kva.example"},  // in its ASCII form
      {"https://other.example/", "other.example"},  // a page elsewhere names its own host
      // A blob names the host of the page that made it, the origin it wraps.
      {"blob:https://other.example/2c0ffee0-1111-4222-8333-444455556666", "other.example"},
      {"blob:http://127.0.0.1:8080/2c0ffee0-1111-4222-8333-444455556666", "127.0.0.1:8080"},
      {"blob:https://user:pw@B\xC3\x9C" "CHER.example:443/x", "xn--bcher-kva.example"},
      // Pages without a host of their own: the instance's host.
      {"blob:null/2c0ffee0-1111-4222-8333-444455556666", "team.example:8443"},
      {"blob:data:text/html,x", "team.example:8443"},
      {"blob:ftp://other.example/x", "team.example:8443"},
      {"blob:", "team.example:8443"},
      {"about:blank", "team.example:8443"},
      {"about:srcdoc", "team.example:8443"},
      {"data:text/html,<script>prompt('Passwort')</script>", "team.example:8443"},
      {"file:///home/user/seite.html", "team.example:8443"},
      {"", "team.example:8443"},
      {"not an address", "team.example:8443"},
  };
  for (const Case& c : cases) EXPECT_EQ(panel_title(c.page, instance), c.title) << c.page;

  // Without an instance address to fall back on: the page's scheme, or nothing.
  const std::pair<const char*, const char*> alone[] = {
      {"about:blank", "about:"},
      {"data:text/html,x", "data:"},
      {"blob:null/x", "blob:"},
      {"https://team.example/", "team.example"},
      {"not an address", ""},
  };
  for (const auto& [page, title] : alone) {
    EXPECT_EQ(panel_title(page, ""), title) << page;
    EXPECT_EQ(panel_title(page, "about:blank"), title) << page;  // an instance address without a host
  }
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
