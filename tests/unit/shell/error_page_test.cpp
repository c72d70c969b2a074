// The page shown in place of one that could not be loaded: the address as text, never as
// markup, and never longer than the page can show.

#include <gtest/gtest.h>

#include <string>

#include "shell/error_page.h"

namespace velmora::shell {
namespace {

std::size_t count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST(LoadFailedPage, NamesTheAddressAsTextAndOffersTheRetry) {
  struct Case {
    std::string address;
    std::string shown;
  };
  const std::string long_tail(400, 'x');
  const std::string zhe = "\xD0\x96";  // two bytes, cut before the limit rather than halved
  const Case cases[] = {
      {"http://127.0.0.1:8080/", "„http://127.0.0.1:8080/“ konnte nicht geladen werden."},
      {"https://a.example/?q=<script>alert(1)</script>&x=\"'",
       "„https://a.example/?q=&lt;script&gt;alert(1)&lt;/script&gt;&amp;x=&quot;&#39;“ konnte nicht geladen werden."},
      {"https://a.example/" + long_tail, "„https://a.example/" + long_tail.substr(0, 300 - 18) + "…“"},
      {"https://a.example/" + std::string(281, 'y') + zhe, "„https://a.example/" + std::string(281, 'y') + "…“"},
  };
  for (const auto& c : cases) {
    const std::string html = load_failed_page(c.address);
    EXPECT_NE(html.find(c.shown), std::string::npos) << html;
    EXPECT_EQ(count(html, "<script"), 0u) << html;
    EXPECT_NE(html.find("<title>Seite nicht erreichbar</title>"), std::string::npos);
    EXPECT_NE(html.find("<h1>Seite nicht erreichbar</h1>"), std::string::npos);
    EXPECT_NE(html.find("onclick=\"location.reload()\">Erneut versuchen</button>"), std::string::npos);
  }
}

}  // namespace
}  // namespace velmora::shell
