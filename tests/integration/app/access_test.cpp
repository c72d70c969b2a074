// What a remote page in an instance web view can reach of the native side: no frame command,
// no service command, not even through the raw message handler, and no "view" event.

#include <gtest/gtest.h>

#include "app_runner.h"
#include "loopback_server.h"

namespace velmora::test {
namespace {

// Tries everything once loaded and keeps the outcomes in window.ergebnis.
const char* kHostilePage = R"HTML(<!doctype html><title>Fremd</title><script>
  window.gehoert = [];
  const api = window.__VELMORA__;
  const versuch = (f) => f().then(() => 'erfolgreich', (e) => String(e));
  (async () => ({
    getView: await versuch(() => api.core.invoke('get_view')),
    add: await versuch(() => api.core.invoke('add_instance', {name: 'x', address: 'https://evil.example'})),
    listen: await versuch(() => api.event.listen('view', (e) => gehoert.push(e.payload))),
    direkt: await window.webkit.messageHandlers.velmora.postMessage({cmd: 'get_view'})
                .then((t) => JSON.parse(t), (e) => ({thrown: String(e)})),
  }))().then((r) => { window.ergebnis = r; });
</script>)HTML";

TEST(AppAccess, InstancePagesReachNoCommandAndHearNoEvent) {
  LoopbackServer server(std::map<std::string, std::string>{{"/", kHostilePage}});
  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for(app, "rail", "!document.getElementById('voll').hidden"));
    eval(app, "rail", "document.getElementById('a').value = " + js_string(server.url("/")) +
                          "; document.getElementById('f').requestSubmit(); true");
    ASSERT_TRUE(wait_until([] { return store_file().value_or("").find("\"active\": \"i") != std::string::npos; }));
    const std::string before = *store_file();
    const std::string id = nlohmann::json::parse(before)["active"];
    const std::string label = "inst-" + id;

    ASSERT_TRUE(wait_for(app, label, "window.ergebnis !== undefined"));
    EXPECT_EQ(eval(app, label, "window.ergebnis"), (nlohmann::json{
                                                       {"getView", "Command get_view not allowed by ACL"},
                                                       {"add", "Command add_instance not allowed by ACL"},
                                                       {"listen", "Command plugin:event|listen not allowed by ACL"},
                                                       {"direkt", {{"err", "Command get_view not allowed by ACL"}}},
                                                   }));
    EXPECT_EQ(store_file(), before);
    EXPECT_TRUE(app.runtime()->listeners_of(label).empty());

    // A refresh from the rail sends "view"; the rail hears it, the instance page does not.
    eval(app, "rail", "window.gesehen = 0; __VELMORA__.event.listen('view', () => { gesehen++; }); true");
    ASSERT_TRUE(wait_until([&] { return app.runtime()->listeners_of("rail")["view"].size() == 2; }));
    EXPECT_EQ(eval_async(app, "rail", "return (await __VELMORA__.core.invoke('set_expanded', {expanded: true})).expanded;"),
              true);
    ASSERT_TRUE(wait_for(app, "rail", "window.gesehen === 1 && !document.getElementById('voll').hidden"));
    // The refresh hands "view" to every web view it goes to before the command answers, so a
    // stray one for the instance page was sent before this script, which its page then runs
    // after it: the engine runs the scripts sent to one page in the order they were sent.
    EXPECT_EQ(eval(app, label, "window.gehoert.length"), 0);
  });
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.status, 0) << run.errors;
}

}  // namespace
}  // namespace velmora::test
