// Each instance page in a web process of its own, in the real application: a hidden instance
// that hangs in a script or waits on a panel nobody answers holds up no other page, and a
// crash of one instance's process takes nothing from another's page.

#include <gtest/gtest.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <fstream>

#include "app_runner.h"
#include "loopback_server.h"
#include "script_panels.h"
#include "web_processes.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

// A page that counts the turns of a timer, with a field that has the focus. The engine would
// put the field's text back after a reload, as a browser does; a page's own editor (or this
// field, which asks not to be filled in) loses it.
std::string ticking_page(const std::string& title) {
  return "<!doctype html><title>" + title +
         "</title><input id=feld autofocus autocomplete=off><script>window.ticks = 0; setInterval(() => ++ticks, 20);</script>";
}

void store_instances(const std::vector<std::pair<std::string, std::string>>& id_and_address, const std::string& active) {
  nlohmann::json instances = nlohmann::json::array();
  for (const auto& [id, address] : id_and_address) instances.push_back({{"id", id}, {"name", id}, {"address", address}});
  fs::create_directories(config_dir());
  std::ofstream(config_dir() / "instances.json") << nlohmann::json{{"instances", instances}, {"active", active}}.dump();
}

void switch_to(const shell::AppHandle& app, const std::string& id) {
  // The rail may still be loading on a busy machine; its bridge comes with its document.
  ASSERT_TRUE(wait_for(app, "rail", "typeof __VELMORA__ === 'object' && document.readyState === 'complete'"));
  eval_async(app, "rail", "await __VELMORA__.core.invoke('switch_instance', {id: " + js_string(id) + "}); return true;");
}

std::size_t requests_for(const LoopbackServer& server, const std::string& path) {
  auto r = server.requests();
  return std::size_t(std::count(r.begin(), r.end(), path));
}

// The visible page's timer goes on: it counts many more turns from now.
::testing::AssertionResult keeps_ticking(const shell::AppHandle& app, const std::string& label) {
  const int now = eval(app, label, "ticks").get<int>();
  return wait_for(app, label, "ticks >= " + std::to_string(now + 50));
}

TEST(AppProcesses, AHiddenInstanceThatHangsOrWaitsOnAPanelHoldsUpNoOtherPage) {
  LoopbackServer eins({{"/", ticking_page("Eins")}});
  LoopbackServer zwei({{"/", ticking_page("Zwei")}});
  LoopbackServer drei({{"/", ticking_page("Drei")}});
  store_instances({{"i00000001", eins.url("/")}, {"i00000002", zwei.url("/")}, {"i00000003", drei.url("/")}},
                  "i00000003");

  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for(app, "inst-i00000003", "document.title === 'Drei'"));
    switch_to(app, "i00000002");
    ASSERT_TRUE(wait_for(app, "inst-i00000002", "document.title === 'Zwei'"));
    switch_to(app, "i00000001");
    ASSERT_TRUE(wait_for(app, "inst-i00000001", "document.title === 'Eins'"));
    ASSERT_TRUE(wait_until([&] { return !allocation(app, "inst-i00000002").visible; }));
    ASSERT_TRUE(keeps_ticking(app, "inst-i00000001"));

    // A hidden page hangs in a script; the request it makes right before tells that it does.
    eval(app, "inst-i00000002",
         "setTimeout(() => { const r = new XMLHttpRequest(); r.open('GET', '/haengt', false); r.send();"
         " while (true) {} }, 0); true");
    ASSERT_TRUE(wait_until([&] { return requests_for(zwei, "/haengt") == 1; }));
    EXPECT_TRUE(keeps_ticking(app, "inst-i00000001"));

    // Another hidden page shows a panel that nobody answers (without the focus: its page is
    // not the one the user is at).
    eval(app, "inst-i00000003", "setTimeout(() => alert('Niemand antwortet'), 0); true");
    auto panels = wait_for_shown_panels(app, 1);
    ASSERT_TRUE(panels.has_value());
    EXPECT_EQ(panels->front().text, "Niemand antwortet");
    EXPECT_FALSE(panels->front().active);
    EXPECT_TRUE(keeps_ticking(app, "inst-i00000001"));

    // The hung page's process is ended here rather than left to notice that the program has gone.
    with_view(app, "inst-i00000002", [](void* view) { webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(view)); });
  });
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
}

TEST(AppProcesses, ACrashOfOneInstancesProcessLeavesTheOthersTypedText) {
  LoopbackServer eins({{"/", ticking_page("Eins")}});
  LoopbackServer zwei({{"/", ticking_page("Zwei")}});
  store_instances({{"i00000001", eins.url("/")}}, "i00000001");

  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for(app, "inst-i00000001", "document.activeElement.id === 'feld'"));
    // Typed as a keyboard would, into the main window (there is no window manager under Xvfb).
    run_command("xdotool search --sync --name '^Velmora$' windowfocus --sync 2>/dev/null");
    run_command("xdotool type --delay 30 'Entwurf'");
    ASSERT_TRUE(wait_for(app, "inst-i00000001", "document.getElementById('feld').value === 'Entwurf'"));

    // A second instance, added and so shown: its page is the newest.
    ASSERT_TRUE(wait_for(app, "rail", "typeof __VELMORA__ === 'object' && document.readyState === 'complete'"));
    eval_async(app, "rail",
               "await __VELMORA__.core.invoke('add_instance', {name: 'Zwei', address: " + js_string(zwei.url("/")) +
                   "}); return true;");
    const std::string second = "inst-" + nlohmann::json::parse(*store_file())["active"].get<std::string>();
    ASSERT_NE(second, "inst-i00000001");
    ASSERT_TRUE(wait_for(app, second, "document.title === 'Zwei'"));
    eval(app, second, "window.marke = 1; true");

    ASSERT_FALSE(web_processes().empty());
    ASSERT_EQ(kill(web_processes().back(), SIGKILL), 0);
    ASSERT_TRUE(wait_for(app, second, "document.title === 'Zwei' && window.marke === undefined"));
    EXPECT_EQ(eval(app, "inst-i00000001", "document.getElementById('feld').value"), "Entwurf");
    EXPECT_EQ(requests_for(zwei, "/"), 2u);
    EXPECT_EQ(requests_for(eins, "/"), 1u);
  });
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
}

}  // namespace
}  // namespace velmora::test
