// The native script panels in the real application: alert, confirm and prompt of instance and
// viewer pages answered through the GTK dialogs with the keyboard, and panels whose page goes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app_runner.h"
#include "frame/viewer.h"
#include "loopback_server.h"
#include "script_panels.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

const std::string INSTANCE = "inst-i00000001";

// Each call runs after the evaluation has returned, since the page waits while a panel is open.
const std::string ASKING_PAGE = R"HTML(<!doctype html><title>start</title><script>
  window.answers = [];
  window.ask = function (kind, text, preset) {
    var withPreset = arguments.length > 2;
    setTimeout(function () {
      var answer;
      if (kind === 'alert') { alert(text); answer = 'after alert'; }
      else if (kind === 'confirm') answer = confirm(text);
      else answer = withPreset ? prompt(text, preset) : prompt(text);
      answers.push(answer);
    }, 0);
    return 0;
  };
</script>)HTML";

void one_instance(const LoopbackServer& server) {
  fs::create_directories(config_dir());
  std::ofstream(config_dir() / "instances.json")
      << nlohmann::json{{"instances", {{{"id", "i00000001"}, {"name", "T"}, {"address", server.url("/start.html")}}}},
                        {"active", "i00000001"}}
             .dump();
}

TEST(AppPanels, AlertConfirmAndPromptAreAnsweredThroughNativeDialogs) {
  LoopbackServer server({{"/start.html", ASKING_PAGE}});
  one_instance(server);

  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for(app, INSTANCE, "document.title === 'start'"));
    struct Case {
      std::string call;  // arguments of ask()
      std::vector<std::string> buttons;
      std::optional<std::string> entry;  // the field's text when the panel opens
      std::string keys;                  // xdotool keys; "type:" + text types it
      nlohmann::json answer;
    };
    const std::vector<Case> cases = {
        {"'alert', 'Hallo'", {"OK"}, std::nullopt, "Return", "after alert"},
        {"'confirm', 'Weiter?'", {"Abbrechen", "OK"}, std::nullopt, "Return", true},
        {"'confirm', 'Weiter?'", {"Abbrechen", "OK"}, std::nullopt, "Escape", false},
        {"'prompt', 'Name?', 'abc'", {"Abbrechen", "OK"}, "abc", "ctrl+a type:xyz Return", "xyz"},
        {"'prompt', 'Name?', 'abc'", {"Abbrechen", "OK"}, "abc", "ctrl+a BackSpace Return", ""},
        {"'prompt', 'Name?', 'abc'", {"Abbrechen", "OK"}, "abc", "Escape", nullptr},
        {"'prompt', 'Name?'", {"Abbrechen", "OK"}, "", "Return", ""},
    };
    std::size_t answered = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.call + " / " + c.keys);
      eval(app, INSTANCE, "ask(" + c.call + ")");
      auto panels = wait_for_panels(app, 1);
      ASSERT_TRUE(panels.has_value());
      const ShownPanel& panel = panels->front();
      EXPECT_EQ(panel.text, c.call.find("Hallo") != std::string::npos   ? "Hallo"
                            : c.call.find("Weiter") != std::string::npos ? "Weiter?"
                                                                         : "Name?");
      EXPECT_EQ(panel.buttons, c.buttons);
      EXPECT_EQ(panel.default_button, "OK");
      EXPECT_TRUE(panel.modal);
      EXPECT_TRUE(panel.has_parent);
      EXPECT_EQ(panel.title, "");
      EXPECT_EQ(panel.entry_text, c.entry);
      if (c.entry) {
        EXPECT_TRUE(panel.entry_focused);
        EXPECT_EQ(panel.entry_width, 320);
        EXPECT_EQ(panel.entry_height, 24);
      }
      std::istringstream keys(c.keys);
      for (std::string key; keys >> key;) key.starts_with("type:") ? type_text(key.substr(5)) : press_keys(key);
      ++answered;
      ASSERT_TRUE(wait_for(app, INSTANCE, "answers.length === " + std::to_string(answered)));
      EXPECT_EQ(eval(app, INSTANCE, "answers[answers.length - 1]"), c.answer);
      ASSERT_TRUE(wait_until([&] { return shown_panels(app).empty(); }));
    }

    // A page's message of any length gives a panel of bounded size.
    eval(app, INSTANCE, "ask('alert', 'x'.repeat(1000000))");
    auto panels = wait_for_panels(app, 1);
    ASSERT_TRUE(panels.has_value());
    EXPECT_EQ(panels->front().text, std::string(4000, 'x') + "…");
    press_keys("Return");
    ASSERT_TRUE(wait_for(app, INSTANCE, "answers.length === " + std::to_string(answered + 1)));
  });
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
}

TEST(AppPanels, PanelWhoseWebViewOrWindowGoesEndsWithItAndTheProgramGoesOn) {
  LoopbackServer server({{"/start.html", ASKING_PAGE}});
  one_instance(server);

  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for(app, INSTANCE, "document.title === 'start'"));
    ASSERT_TRUE(app.run_on_main_thread([app, url = server.url("/start.html")] { frame::open_viewer(app, url); }).ok());
    ASSERT_TRUE(wait_for(app, "viewer-0", "document.title === 'start'"));

    // The viewer window closes (as after a download) while its confirm is open.
    eval(app, "viewer-0", "ask('confirm', 'Bleiben?')");
    ASSERT_TRUE(wait_for_panels(app, 1).has_value());
    ASSERT_TRUE(app.get_window("viewer-0")->close().ok());
    ASSERT_TRUE(wait_until([&] { return shown_panels(app).empty(); }));

    // The instance page goes on answering panels, and its web view can go while one is open.
    eval(app, INSTANCE, "ask('confirm', 'Noch da?')");
    ASSERT_TRUE(wait_for_panels(app, 1).has_value());
    press_keys("Return");
    ASSERT_TRUE(wait_for(app, INSTANCE, "answers.length === 1"));
    EXPECT_EQ(eval(app, INSTANCE, "answers[0]"), true);
    eval(app, INSTANCE, "ask('prompt', 'Weg?', 'x')");
    ASSERT_TRUE(wait_for_panels(app, 1).has_value());
    ASSERT_TRUE(app.get_webview(INSTANCE)->close().ok());
    ASSERT_TRUE(wait_until([&] { return shown_panels(app).empty(); }));
    EXPECT_EQ(eval(app, "rail", "1 + 1"), 2);
  });
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
}

}  // namespace
}  // namespace velmora::test
