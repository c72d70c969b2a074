// The rail and the instance page as the screen shows them, in the drawing modes the
// application ships with: after another window that covered them goes away, they show all of
// themselves again at once, without the pointer passing over them (a desktop without a
// compositor asks the program to redraw what was covered, and nothing else comes).

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <functional>
#include <set>
#include <tuple>

#include "app_runner.h"
#include "loopback_server.h"
#include "screen.h"

namespace velmora::test {
namespace {

using Clock = std::chrono::steady_clock;

// Each button's rectangle on the rail page: [x, y, width, height] in CSS pixels.
const std::string kButtons = R"JS([...document.querySelectorAll('#leiste button')].map((b) => {
  const r = b.getBoundingClientRect();
  return [Math.round(r.x), Math.round(r.y), Math.round(r.width), Math.round(r.height)];
}))JS";

// A page whose every part shows: a gradient behind a heading.
const std::string kPage =
    "<!doctype html><title>Eins</title><style>html{height:100%;background:linear-gradient(90deg,#c03020,#2040c0)}"
    "</style><h1>Eins</h1>";

// How many colours a rectangle of the rail shows: a drawn button shows its colour and its
// letters on the rail's background, a missing one the background alone.
std::size_t colours_in(const Pixels& pixels, const nlohmann::json& rect) {
  std::set<std::uint32_t> colours;
  const int x0 = rect[0], y0 = rect[1], w = rect[2], h = rect[3];
  for (int y = std::max(0, y0); y < std::min(pixels.area.height, y0 + h); ++y)
    for (int x = std::max(0, x0); x < std::min(pixels.area.width, x0 + w); ++x)
      colours.insert(pixels.rgb[std::size_t(y) * std::size_t(pixels.area.width) + std::size_t(x)]);
  return colours.size();
}

bool all_drawn(const Pixels& pixels, const nlohmann::json& buttons) {
  for (const auto& rect : buttons)
    if (colours_in(pixels, rect) <= 2) return false;
  return true;
}

// The area's pixels once `drawn` holds for them and they have stayed the same for half a
// second; nothing when that never came.
std::optional<Pixels> still(const ScreenArea& area, const std::function<bool(const Pixels&)>& drawn) {
  Pixels last = grab_screen(area);
  auto since = Clock::now();
  const bool came = wait_until([&] {
    Pixels now = grab_screen(area);
    if (now != last || !drawn(now)) {
      last = std::move(now);
      since = Clock::now();
    }
    return Clock::now() - since >= std::chrono::milliseconds(500);
  });
  if (!came) return std::nullopt;
  return last;
}

std::string describe(const ScreenArea& a) {
  return std::to_string(a.width) + "x" + std::to_string(a.height) + " at " + std::to_string(a.x) + "," +
         std::to_string(a.y);
}

TEST(AppRail, AllButtonsAndThePageShowAgainWhenAWindowThatCoveredThemGoes) {
  LoopbackServer eins({{"/", kPage}});
  const std::string page_label = store_one_instance(eins.url("/"));
  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for(app, "rail", "document.querySelectorAll('#leiste .inst').length === 1 && "
                                      "!document.getElementById('leiste').hidden"));
    ASSERT_TRUE(wait_for(app, page_label, "document.title === 'Eins'"));
    const ScreenArea rail = screen_area(app, "rail");
    ASSERT_EQ(rail.width, 68);
    const nlohmann::json buttons = eval(app, "rail", kButtons);
    ASSERT_EQ(buttons.size(), 2u) << buttons;  // the instance and "+"
    const ScreenArea page_area = screen_area(app, page_label);
    ASSERT_GT(page_area.width, 400);
    const ScreenArea page{page_area.x, page_area.y, 400, 300};  // enough to show any gap

    const std::optional<Pixels> rail_first = still(rail, [&](const Pixels& p) { return all_drawn(p, buttons); });
    ASSERT_TRUE(rail_first) << "the rail never showed its buttons";
    const std::optional<Pixels> page_first = still(page, [](const Pixels& p) { return p.count_of(0xffffff) == 0; });
    ASSERT_TRUE(page_first) << "the page never showed its gradient";

    // A window over the whole rail; one over the rail's top and part of the page, as a menu
    // would; one over the page alone. The pointer stays where it is, away from the rail.
    const ScreenArea covers[] = {rail, {rail.x, rail.y, rail.width + 200, 150}, {page.x + 100, page.y + 100, 200, 100}};
    for (const ScreenArea& cover : covers) {
      SCOPED_TRACE("covered " + describe(cover));
      constexpr std::uint32_t kCoverColour = 0x30b050;
      CoveringWindow window(cover, kCoverColour);
      ASSERT_TRUE(wait_until([&] {
        return grab_screen(cover).count_of(kCoverColour) == std::size_t(cover.width) * std::size_t(cover.height);
      })) << "the covering window never showed";
      window.remove();

      for (const auto& [name, area, first] : {std::tuple{"rail", rail, *rail_first}, {"page", page, *page_first}}) {
        Pixels now;
        const bool again = wait_until([&] {
          now = grab_screen(area);
          return now == first;
        });
        int first_row = -1;
        const std::size_t differing = now.differing(first, &first_row);
        EXPECT_TRUE(again) << differing << " of the " << name << "'s pixels differ from before the cover, the first in row "
                           << first_row;
      }
      const Pixels rail_now = grab_screen(rail);
      for (const auto& rect : buttons) EXPECT_GT(colours_in(rail_now, rect), 2u) << "this button is not drawn: " << rect;
    }
  });
  EXPECT_EQ(run.failure, "");
  EXPECT_FALSE(run.timed_out);
}

}  // namespace
}  // namespace velmora::test
