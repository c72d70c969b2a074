// The native script panels in the real application: alert, confirm and prompt of instance and
// viewer pages answered through the GTK dialogs with the keyboard, panels whose page goes, a
// page that shows its panels without end, and quitting while it does.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <functional>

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

// Whether the web view takes input (GTK's sensitivity).
bool sensitive(const shell::AppHandle& app, const std::string& label) {
  bool out = false;
  with_view(app, label, [&](void* view) { out = gtk_widget_is_sensitive(GTK_WIDGET(view)); });
  return out;
}

// Whether the window that holds the web view has the keyboard focus.
bool window_active(const shell::AppHandle& app, const std::string& label) {
  bool out = false;
  with_view(app, label, [&](void* view) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    out = GTK_IS_WINDOW(toplevel) && gtk_window_is_active(GTK_WINDOW(toplevel));
  });
  return out;
}

// The user turns to a window (clicks into it, say), which then has the keyboard focus, unless a
// panel of its page takes it at once. There is no window manager to do this under the test's X
// server.
void go_to_window(const shell::AppHandle& app, const std::string& window, const std::string& webview) {
  ASSERT_TRUE(app.get_window(window)->set_focus().ok());
  ASSERT_TRUE(wait_until([&] {
    if (window_active(app, webview)) return true;
    for (const ShownPanel& panel : shown_panels(app))
      if (panel.active) return true;
    return false;
  })) << window;
}

// Two instances, "inst-i00000001" (INSTANCE) and "inst-i00000002", the one named active.
void two_instances(const std::string& first_address, const std::string& second_address, const std::string& active) {
  fs::create_directories(config_dir());
  std::ofstream(config_dir() / "instances.json")
      << nlohmann::json{{"instances",
                         {{{"id", "i00000001"}, {"name", "Eins"}, {"address", first_address}},
                          {{"id", "i00000002"}, {"name", "Zwei"}, {"address", second_address}}}},
                        {"active", active}}
             .dump();
}

// Switches to the instance through the rail's command, as a click on its button does.
void switch_to(const shell::AppHandle& app, const std::string& id) {
  // The rail may still be loading on a busy machine; its bridge comes with its document.
  ASSERT_TRUE(wait_for(app, "rail", "typeof __VELMORA__ === 'object' && document.readyState === 'complete'"));
  eval_async(app, "rail", "await __VELMORA__.core.invoke('switch_instance', {id: " + js_string(id) + "}); return true;");
}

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
      // Over the page's window, holding up the page and not the program.
      EXPECT_FALSE(panel.modal);
      EXPECT_TRUE(panel.has_parent);
      EXPECT_FALSE(sensitive(app, INSTANCE));
      EXPECT_EQ(panel.title, "127.0.0.1:" + std::to_string(server.port()));  // who asks
      EXPECT_EQ(panel.body, (std::vector<std::string>{panel.title, panel.text}));  // also where no title shows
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
      EXPECT_TRUE(sensitive(app, INSTANCE));
    }

    // A page's message of any length gives a panel of bounded size.
    eval(app, INSTANCE, "ask('alert', 'x'.repeat(1000000))");
    auto panels = wait_for_panels(app, 1);
    ASSERT_TRUE(panels.has_value());
    EXPECT_EQ(panels->front().text, std::string(4000, 'x') + "…");
    const auto& body = panels->front().body;
    EXPECT_EQ(body.size() == 2 ? body.front() : "(no host line)", "127.0.0.1:" + std::to_string(server.port()));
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
    go_to_window(app, "viewer-0", "viewer-0");
    eval(app, "viewer-0", "ask('confirm', 'Bleiben?')");
    ASSERT_TRUE(wait_for_panels(app, 1).has_value());
    ASSERT_TRUE(app.get_window("viewer-0")->close().ok());
    ASSERT_TRUE(wait_until([&] { return shown_panels(app).empty(); }));

    // The instance page goes on answering panels, and its web view can go while one is open.
    go_to_window(app, "main", INSTANCE);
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

// A panel names the host of the page that asks: a prompt of an instance that is not shown,
// over the page of the one that is, says whose it is, and so does a viewer's.
TEST(AppPanels, APanelNamesTheHostOfThePageThatAsks) {
  LoopbackServer shown({{"/start.html", ASKING_PAGE}});
  LoopbackServer hidden({{"/start.html", ASKING_PAGE}});
  const std::string hidden_address = "http://localhost:" + std::to_string(hidden.port()) + "/start.html";
  two_instances(shown.url("/start.html"), hidden_address, "i00000002");
  const std::string hidden_label = "inst-i00000002";

  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for(app, hidden_label, "document.title === 'start'"));
    switch_to(app, "i00000001");
    ASSERT_TRUE(wait_for(app, INSTANCE, "document.title === 'start'"));
    ASSERT_TRUE(wait_until([&] { return !allocation(app, hidden_label).visible; }));

    eval(app, hidden_label, "ask('prompt', 'Passwort?')");
    auto panels = wait_for_shown_panels(app, 1);
    ASSERT_TRUE(panels.has_value());
    EXPECT_EQ(panels->front().title, "localhost:" + std::to_string(hidden.port()));
    EXPECT_EQ(panels->front().body,
              (std::vector<std::string>{"localhost:" + std::to_string(hidden.port()), "Passwort?"}));
    click_panel(panels->front());
    ASSERT_TRUE(wait_for_panels(app, 1).has_value());
    press_keys("Escape");
    ASSERT_TRUE(wait_for(app, hidden_label, "answers.length === 1"));

    eval(app, INSTANCE, "ask('alert', 'Hallo')");
    panels = wait_for_panels(app, 1);
    ASSERT_TRUE(panels.has_value());
    EXPECT_EQ(panels->front().title, "127.0.0.1:" + std::to_string(shown.port()));
    press_keys("Return");
    ASSERT_TRUE(wait_for(app, INSTANCE, "answers.length === 1"));

    ASSERT_TRUE(app.run_on_main_thread([app, url = hidden_address] { frame::open_viewer(app, url); }).ok());
    ASSERT_TRUE(wait_for(app, "viewer-0", "document.title === 'start'"));
    go_to_window(app, "viewer-0", "viewer-0");
    eval(app, "viewer-0", "ask('confirm', 'Weiter?')");
    panels = wait_for_panels(app, 1);
    ASSERT_TRUE(panels.has_value());
    EXPECT_EQ(panels->front().title, "localhost:" + std::to_string(hidden.port()));
    EXPECT_EQ(panels->front().body.front(), "localhost:" + std::to_string(hidden.port()));
    press_keys("Return");
    ASSERT_TRUE(wait_for(app, "viewer-0", "answers.length === 1"));
  });
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
}

// ---- Where the keys go while a page that the user is not at asks ------------------------------

// A page that asks on request and has a field with the focus.
const std::string TYPING_PAGE = ASKING_PAGE + "<input id=feld autofocus>";

// Instance A, visited and now hidden, asks for a password while the user types into instance
// B's field: the panel opens without the focus and the keys stay in B's field. Going to A
// (Ctrl+1) gives the panel the focus.
TEST(AppPanels, AHiddenInstancesPanelLeavesTheKeysWhereTheUserTypesUntilTheUserGoesToIt) {
  LoopbackServer asking({{"/start.html", ASKING_PAGE}});
  LoopbackServer typing({{"/start.html", TYPING_PAGE}});
  two_instances(asking.url("/start.html"), typing.url("/start.html"), "i00000001");
  const std::string b = "inst-i00000002";
  const std::string a_host = "127.0.0.1:" + std::to_string(asking.port());

  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for(app, INSTANCE, "document.title === 'start'"));
    switch_to(app, "i00000002");
    ASSERT_TRUE(wait_for(app, b, "document.activeElement && document.activeElement.id === 'feld'"));
    ASSERT_TRUE(wait_until([&] { return !allocation(app, INSTANCE).visible; }));
    go_to_window(app, "main", b);
    type_text("ab");
    ASSERT_TRUE(wait_for(app, b, "document.getElementById('feld').value === 'ab'"));

    eval(app, INSTANCE, "ask('prompt', 'Passwort:')");
    auto panels = wait_for_shown_panels(app, 1);
    ASSERT_TRUE(panels.has_value());
    EXPECT_FALSE(panels->front().active);
    EXPECT_EQ(panels->front().title, a_host);
    EXPECT_EQ(panels->front().body, (std::vector<std::string>{a_host, "Passwort:"}));

    // The user types on, then goes to A with the menu's shortcut, which comes after the keys.
    type_text("cd");
    press_keys("ctrl+1");
    panels = wait_for_panels(app, 1);
    ASSERT_TRUE(panels.has_value()) << "going to the page gives its panel the focus";
    EXPECT_EQ(panels->front().entry_text, "");
    EXPECT_TRUE(panels->front().entry_focused);
    type_text("geheim");
    press_keys("Return");
    ASSERT_TRUE(wait_for(app, INSTANCE, "answers.length === 1"));
    EXPECT_EQ(eval(app, INSTANCE, "answers[0]"), "geheim");

    // What was typed while the panel was open went to B's field (where B shares its web process
    // with A, it gets there once A's page goes on).
    ASSERT_TRUE(wait_for(app, b, "document.getElementById('feld').value === 'abcd'"));
  });
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
}

// A viewer window asks while the user types in the main window: its panel waits without the
// focus until the user clicks it, or goes to the viewer's window.
TEST(AppPanels, APanelBehindTheUsersWindowTakesTheFocusWhenClickedOrWhenTheUserGoesToItsWindow) {
  LoopbackServer server({{"/start.html", TYPING_PAGE}});
  one_instance(server);

  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for(app, INSTANCE, "document.activeElement && document.activeElement.id === 'feld'"));
    ASSERT_TRUE(app.run_on_main_thread([app, url = server.url("/start.html")] { frame::open_viewer(app, url); }).ok());
    ASSERT_TRUE(wait_for(app, "viewer-0", "document.title === 'start'"));
    go_to_window(app, "main", INSTANCE);
    type_text("ab");
    ASSERT_TRUE(wait_for(app, INSTANCE, "document.getElementById('feld').value === 'ab'"));

    eval(app, "viewer-0", "ask('prompt', 'Passwort:')");
    auto panels = wait_for_shown_panels(app, 1);
    ASSERT_TRUE(panels.has_value());
    EXPECT_FALSE(panels->front().active);
    type_text("cd");
    click_panel(panels->front());
    panels = wait_for_panels(app, 1);
    ASSERT_TRUE(panels.has_value()) << "a click gives the panel the focus";
    EXPECT_EQ(panels->front().entry_text, "");
    type_text("xy");
    press_keys("Return");
    ASSERT_TRUE(wait_for(app, "viewer-0", "answers.length === 1"));
    EXPECT_EQ(eval(app, "viewer-0", "answers[0]"), "xy");
    ASSERT_TRUE(wait_for(app, INSTANCE, "document.getElementById('feld').value === 'abcd'"));

    go_to_window(app, "main", INSTANCE);
    eval(app, "viewer-0", "ask('confirm', 'Weiter?')");
    panels = wait_for_shown_panels(app, 1);
    ASSERT_TRUE(panels.has_value());
    EXPECT_FALSE(panels->front().active);
    go_to_window(app, "viewer-0", "viewer-0");
    ASSERT_TRUE(wait_for_panels(app, 1).has_value()) << "going to its window gives the panel the focus";
    press_keys("Return");
    ASSERT_TRUE(wait_for(app, "viewer-0", "answers.length === 2"));
    EXPECT_EQ(eval(app, "viewer-0", "answers[1]"), true);
  });
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
}

// A page of the instance that went to a blob:, about: or data: address: the panel names the
// host that made the blob, or for a page without a host the instance's.
TEST(AppPanels, APageWithoutAHostOfItsOwnIsNamedByItsBlobsOriginOrByItsInstance) {
  LoopbackServer server({{"/start.html", ASKING_PAGE}});
  LoopbackServer other({{"/andere.html", std::string("<!doctype html><title>andere</title>")}});
  one_instance(server);
  const std::string instance_host = "127.0.0.1:" + std::to_string(server.port());
  const std::string other_address = "http://localhost:" + std::to_string(other.port()) + "/andere.html";
  const std::string asks = "<title>gefragt</title><script>setTimeout(function () { alert(\"Hallo\"); }, 0)</script>";

  auto page_address = [](const shell::AppHandle& app) {
    auto url = app.get_webview(INSTANCE)->url();
    return url.ok() ? url.value() : std::string();
  };
  auto run = run_app([&](const shell::AppHandle& app) {
    struct Case {
      std::string name;
      std::string first;  // an address to go to first, or nothing
      std::string go;     // a script that takes the page to the address that asks, or that address
      std::string scheme;
      std::string host;
    };
    const std::string data_address = "data:text/html," + asks;
    const std::vector<Case> cases = {
        {"blob", other_address,
         "location.href = URL.createObjectURL(new Blob([" + js_string(asks) + "], {type: 'text/html'}))", "blob:",
         "localhost:" + std::to_string(other.port())},
        {"about", "", "location.href = 'about:blank'", "about:", instance_host},
        // The engine takes no page to a data: address; loaded all the same, it has no host.
        {"data", "", data_address, "data:", instance_host},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_TRUE(app.get_webview(INSTANCE)->navigate(server.url("/start.html")).ok());
      ASSERT_TRUE(wait_for(app, INSTANCE, "document.title === 'start'"));
      if (!c.first.empty()) {
        eval(app, INSTANCE, "location.href = " + js_string(c.first) + "; true");
        ASSERT_TRUE(wait_for(app, INSTANCE, "document.title === 'andere'"));
      }
      go_to_window(app, "main", INSTANCE);
      if (c.go.starts_with("data:"))
        ASSERT_TRUE(app.get_webview(INSTANCE)->navigate(c.go).ok());
      else
        eval(app, INSTANCE, c.go + "; true");
      ASSERT_TRUE(wait_until([&] { return page_address(app).starts_with(c.scheme); })) << page_address(app);
      if (c.name == "about") {
        ASSERT_TRUE(wait_for(app, INSTANCE, "document.readyState === 'complete'"));
        eval(app, INSTANCE, "setTimeout(function () { alert('Hallo'); }, 0); true");
      }
      auto panels = wait_for_panels(app, 1);
      ASSERT_TRUE(panels.has_value()) << page_address(app);
      EXPECT_EQ(panels->front().title, c.host);
      EXPECT_EQ(panels->front().body, (std::vector<std::string>{c.host, "Hallo"}));
      press_keys("Return");
      ASSERT_TRUE(wait_until([&] { return shown_panels(app).empty(); }));
    }
  });
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
}

// From the second panel that follows the answer to the one before on, the panel offers a check
// box; ticked, it blocks the page's further panels, which are then answered at once as by
// "Abbrechen", until a new document loads. Other pages keep their panels.
TEST(AppPanels, APageThatAsksAgainAndAgainCanBeSilencedUntilItsNextDocument) {
  LoopbackServer server({{"/start.html", ASKING_PAGE}});
  one_instance(server);

  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for(app, INSTANCE, "document.title === 'start'"));
    eval(app, INSTANCE,
         "setTimeout(function () {"
         "  alert('eins');"
         "  answers.push(confirm('zwei'));"
         "  alert('drei'); answers.push('after alert');"
         "  answers.push(confirm('vier'));"
         "  answers.push(prompt('fünf', 'x'));"
         "}, 0); true");
    auto panels = wait_for_panels(app, 1);
    ASSERT_TRUE(panels.has_value());
    EXPECT_EQ(panels->front().text, "eins");
    EXPECT_EQ(panels->front().check_box, std::nullopt);  // the first panel of the page
    press_keys("Return");

    // The page asks at once again.
    ASSERT_TRUE(wait_until([&] {
      auto shown = shown_panels(app);
      return shown.size() == 1 && shown[0].text == "zwei" && shown[0].active;
    }));
    panels = shown_panels(app);
    EXPECT_EQ(panels->front().check_box, "Weitere Dialoge dieser Seite unterdrücken");
    EXPECT_FALSE(panels->front().check_box_active);
    EXPECT_EQ(panels->front().buttons, (std::vector<std::string>{"Abbrechen", "OK"}));
    press_keys("alt+u");
    ASSERT_TRUE(wait_until([&] {
      auto shown = shown_panels(app);
      return shown.size() == 1 && shown[0].check_box_active;
    }));
    press_keys("Return");  // the button still gives the answer

    // The rest is answered without a panel.
    ASSERT_TRUE(wait_for(app, INSTANCE, "answers.length === 4"));
    EXPECT_EQ(eval(app, INSTANCE, "answers"), nlohmann::json::parse(R"([true, "after alert", false, null])"));
    EXPECT_TRUE(shown_panels(app).empty());
    EXPECT_TRUE(sensitive(app, INSTANCE));

    // Another page still shows its panels.
    ASSERT_TRUE(app.run_on_main_thread([app, url = server.url("/start.html")] { frame::open_viewer(app, url); }).ok());
    ASSERT_TRUE(wait_for(app, "viewer-0", "document.title === 'start'"));
    go_to_window(app, "viewer-0", "viewer-0");
    eval(app, "viewer-0", "ask('alert', 'Hier')");
    panels = wait_for_panels(app, 1);
    ASSERT_TRUE(panels.has_value());
    EXPECT_EQ(panels->front().text, "Hier");
    press_keys("Return");
    ASSERT_TRUE(wait_for(app, "viewer-0", "answers.length === 1"));

    // The blocked page, loaded anew, shows its panels again.
    go_to_window(app, "main", INSTANCE);
    eval(app, INSTANCE, "ask('confirm', 'Noch einmal?')");
    ASSERT_TRUE(wait_for(app, INSTANCE, "answers.length === 5"));
    EXPECT_EQ(eval(app, INSTANCE, "answers[4]"), false);
    eval(app, INSTANCE, "location.reload(); true");
    ASSERT_TRUE(wait_for(app, INSTANCE, "document.title === 'start' && window.answers.length === 0"));
    eval(app, INSTANCE, "ask('confirm', 'Wieder da?')");
    panels = wait_for_panels(app, 1);
    ASSERT_TRUE(panels.has_value());
    EXPECT_EQ(panels->front().text, "Wieder da?");
    press_keys("Return");
    ASSERT_TRUE(wait_for(app, INSTANCE, "answers.length === 1"));
    EXPECT_EQ(eval(app, INSTANCE, "answers[0]"), true);
  });
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
}

// ---- Quitting while a page shows one panel after another ---------------------------------------

// The loop has ended: nothing runs on the main thread any more.
bool loop_ended(const shell::AppHandle& app) { return !app.run_on_main_thread([] {}).ok(); }

// Starts the page's endless alerts, answers two of them and leaves the third open; then `quit`
// must end the program's loop.
void quit_while_alerts_loop(const std::function<void(const shell::AppHandle&)>& quit) {
  LoopbackServer server({{"/start.html", ASKING_PAGE}});
  one_instance(server);
  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for(app, INSTANCE, "document.title === 'start'"));
    eval(app, INSTANCE,
         "(function next(n) { setTimeout(function () { alert('Nummer ' + n); next(n + 1); }, 0); })(1); true");
    for (int n = 1; n <= 3; ++n) {
      ASSERT_TRUE(wait_until([&] {
        auto shown = shown_panels(app);
        return shown.size() == 1 && shown[0].text == "Nummer " + std::to_string(n) && shown[0].active;
      })) << "panel " << n;
      if (n < 3) press_keys("Return");
    }
    quit(app);
    EXPECT_TRUE(wait_until([&] { return loop_ended(app); })) << "the program goes on";
  });
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.status, 0) << run.errors;
}

// Runs f on the main thread with the window "main" and waits for it.
void with_main(const shell::AppHandle& app, const std::function<void(GtkWindow*)>& f) {
  with_view(app, "rail", [&](void* rail) { f(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(rail)))); });
}

// The first widget under `root`, internal children included, that `match` picks.
GtkWidget* find_widget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
  if (match(root)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  std::vector<GtkWidget*> children;
  gtk_container_forall(
      GTK_CONTAINER(root), [](GtkWidget* child, gpointer out) { static_cast<std::vector<GtkWidget*>*>(out)->push_back(child); },
      &children);
  for (GtkWidget* child : children)
    if (GtkWidget* found = find_widget(child, match)) return found;
  return nullptr;
}

// The centre of a mapped menu item with this label, on the screen, searched in every top-level
// window (menus pop up in windows of their own).
std::optional<std::pair<int, int>> menu_item_on_screen(const shell::AppHandle& app, const std::string& label) {
  std::optional<std::pair<int, int>> out;
  with_main(app, [&](GtkWindow*) {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr && !out; w = w->next) {
      GtkWidget* item = find_widget(GTK_WIDGET(w->data), [&](GtkWidget* widget) {
        return GTK_IS_MENU_ITEM(widget) && gtk_widget_get_mapped(widget) &&
               gtk_menu_item_get_label(GTK_MENU_ITEM(widget)) != nullptr &&
               label == gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
      });
      if (item == nullptr) continue;
      GtkWidget* toplevel = gtk_widget_get_toplevel(item);
      int x = 0, y = 0, origin_x = 0, origin_y = 0;
      gtk_widget_translate_coordinates(item, toplevel, gtk_widget_get_allocated_width(item) / 2,
                                       gtk_widget_get_allocated_height(item) / 2, &x, &y);
      gdk_window_get_origin(gtk_widget_get_window(toplevel), &origin_x, &origin_y);
      out = std::make_pair(origin_x + x, origin_y + y);
    }
    g_list_free(windows);
  });
  return out;
}

void click_menu_item(const shell::AppHandle& app, const std::string& label) {
  std::optional<std::pair<int, int>> at;
  ASSERT_TRUE(wait_until([&] { return (at = menu_item_on_screen(app, label)).has_value(); }))
      << "no menu item " << label;
  run_command("xdotool mousemove --sync " + std::to_string(at->first) + " " + std::to_string(at->second) +
              " click 1");
}

TEST(AppPanels, CtrlQQuitsWhileAPageShowsOnePanelAfterAnother) {
  quit_while_alerts_loop([](const shell::AppHandle&) { press_keys("ctrl+q"); });
}

TEST(AppPanels, TheMenusQuitWorksWhileAPageShowsOnePanelAfterAnother) {
  quit_while_alerts_loop([](const shell::AppHandle& app) {
    click_menu_item(app, "Velmora");
    click_menu_item(app, "Quit Velmora");
  });
}

TEST(AppPanels, ClosingMainQuitsWhileAPageShowsOnePanelAfterAnother) {
  quit_while_alerts_loop([](const shell::AppHandle& app) {
    // What the window manager's close button sends, as GDK hands it on.
    with_main(app, [](GtkWindow* main) {
      GdkEvent* event = gdk_event_new(GDK_DELETE);
      event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(main))));
      event->any.send_event = TRUE;
      gdk_event_put(event);
      gdk_event_free(event);
    });
  });
}

}  // namespace
}  // namespace velmora::test
