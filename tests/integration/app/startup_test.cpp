// The real application starting: the shell, the main window, the rail page from the asset
// scheme with the page-script API, its first draw, and the store file written on the way.

#include <gtest/gtest.h>

#include "app_runner.h"

namespace velmora::test {
namespace {

TEST(AppStartup, EmptyStoreShowsTheRailPageInFullModeWithTheAddressFieldFocused) {
  auto run = run_app([](const shell::AppHandle& app) {
    EXPECT_TRUE(app.get_window("main").has_value());
    // The web view starts on about:blank; the rail page replaces it.
    ASSERT_TRUE(wait_for(app, "rail", "location.href === 'velmora://localhost/index.html'"))
        << eval(app, "rail", "location.href");
    ASSERT_TRUE(wait_for(app, "rail", "document.readyState === 'complete'"));
    EXPECT_EQ(eval(app, "rail", "typeof window.__VELMORA__.core.invoke"), "function");
    EXPECT_EQ(eval(app, "rail", "typeof __VELMORA__.event.listen"), "function");

    // The first View is drawn from the answer to get_view (and from the "view" events).
    ASSERT_TRUE(wait_for(app, "rail", "!document.getElementById('voll').hidden"));
    EXPECT_EQ(eval(app, "rail", R"JS(({
      leiste: document.getElementById('leiste').hidden,
      abbruch: document.getElementById('abbruch').hidden,
      fehler: document.getElementById('fehler').textContent,
    }))JS"),
              (nlohmann::json{{"leiste", true}, {"abbruch", true}, {"fehler", ""}}));
    // Focus moves on a 50 ms timer after the draw.
    ASSERT_TRUE(wait_for(app, "rail", "document.activeElement && document.activeElement.id === 'a'"));

    // Full mode: the rail covers the whole window.
    ASSERT_TRUE(wait_until([&] {
      auto a = allocation(app, "rail");
      return a.x == 0 && a.width == 1280 && a.height == 840;
    }));
    EXPECT_EQ(store_file(), std::optional<std::string>("{\n  \"instances\": [],\n  \"active\": \"\"\n}"));
  });
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.status, 0) << run.errors;
}

}  // namespace
}  // namespace velmora::test
