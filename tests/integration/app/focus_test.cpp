// Real keystrokes (xdotool, through the X server) right after start and right after a switch:
// they reach the field the page has focused, without a click into the page first.

#include <gtest/gtest.h>

#include "app_runner.h"
#include "loopback_server.h"

namespace velmora::test {
namespace {

std::string field_page(const std::string& title) {
  return "<!doctype html><title>" + title + "</title><input id=feld autofocus>";
}

// Makes the main window the X server's focus window (there is no window manager under Xvfb),
// then types as a keyboard would.
void type(const std::string& text) {
  run_command("xdotool search --sync --name '^Velmora$' windowfocus --sync 2>/dev/null");
  run_command("xdotool type --delay 30 '" + text + "'");
}

TEST(AppFocus, TypingReachesThePageAfterStartAndAfterASwitch) {
  LoopbackServer eins({{"/", field_page("Eins")}});
  LoopbackServer zwei({{"/", field_page("Zwei")}});
  auto run = run_app([&](const shell::AppHandle& app) {
    // The first screen: the page focuses the address field; the keys must get there.
    ASSERT_TRUE(wait_for(app, "rail", "document.activeElement && document.activeElement.id === 'a'"));
    type("abc");
    ASSERT_TRUE(wait_for(app, "rail", "document.getElementById('a').value === 'abc'"))
        << eval(app, "rail", "document.getElementById('a').value");

    auto add = [&](const std::string& address) {
      eval(app, "rail", "document.getElementById('n').value = ''; document.getElementById('a').value = " +
                            js_string(address) + "; document.getElementById('f').requestSubmit(); true");
    };
    add(eins.url("/"));
    ASSERT_TRUE(wait_until([] { return store_file().value_or("").find("\"active\": \"i") != std::string::npos; }));
    const std::string first = "inst-" + nlohmann::json::parse(*store_file())["active"].get<std::string>();
    ASSERT_TRUE(wait_for(app, first, "document.activeElement.id === 'feld'"));
    eval(app, "rail", "document.querySelector('#leiste .plus').click(); true");
    ASSERT_TRUE(wait_for(app, "rail", "!document.getElementById('voll').hidden"));
    add(zwei.url("/"));
    ASSERT_TRUE(wait_for(app, "rail", "document.querySelectorAll('#leiste .inst').length === 2"));
    const std::string second = "inst-" + nlohmann::json::parse(*store_file())["active"].get<std::string>();
    ASSERT_TRUE(wait_for(app, second, "document.activeElement.id === 'feld'"));

    // A click on the first instance's button switches; the keys then go to that page.
    eval(app, "rail", "document.querySelectorAll('#leiste .inst')[0].click(); true");
    ASSERT_TRUE(wait_until([&] { return allocation(app, first).visible && !allocation(app, second).visible; }));
    type("xyz");
    ASSERT_TRUE(wait_for(app, first, "document.getElementById('feld').value === 'xyz'"))
        << eval(app, first, "document.getElementById('feld').value");
    EXPECT_EQ(eval(app, second, "document.getElementById('feld').value"), "");
  });
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.status, 0) << run.errors;
}

}  // namespace
}  // namespace velmora::test
