// Messages built to hurt: nested far deeper than any parser's stack allows, or tens of
// megabytes large, sent to the bridge by a remote page and by the rail itself. The remote page
// is turned away before its message is converted; the rail gets a clear refusal; the
// application lives on and its commands still answer.

#include <gtest/gtest.h>

#include "app_runner.h"
#include "loopback_server.h"

namespace velmora::test {
namespace {

const char* kDeep = "const deep = (n) => { let v = 0; for (let i = 0; i < n; i++) v = [v]; return v; };";

// Each attempt ends with the answer, the refusal, or "keine Antwort" after its time: the engine
// itself may drop a message it cannot carry. The time is generous, since carrying tens of
// megabytes takes seconds on a busy machine; only the message that the engine drops waits less.
const char* kAttempt = R"JS(
  const versuch = async (f, ms = 20000) => {
    try {
      return await Promise.race([f(), new Promise((_, no) => setTimeout(() => no('keine Antwort'), ms))]);
    } catch (e) {
      return String(e);
    }
  };
)JS";

const std::string kFloodPage = std::string("<!doctype html><title>Flut</title><script>") + kDeep + kAttempt + R"HTML(
  const ipc = window.__VELMORA_IPC__;
  (async () => ({
    tief: await versuch(() => ipc.post('get_view', deep(100000)), 4000),
    tief10000: await versuch(() => ipc.post('get_view', deep(10000))),
    tiefDirekt: await versuch(() => window.webkit.messageHandlers.velmora.postMessage({cmd: 'get_view', payload: deep(10000)})),
    gross: await versuch(() => ipc.post('get_view', 'x'.repeat(50 << 20))),
    grossDienst: await versuch(() => ipc.post('plugin:app|name', {x: 'y'.repeat(50 << 20)})),
  }))().then((r) => { window.ergebnis = r; });
</script>)HTML";

TEST(AppAccess, DeepAndHugeMessagesAreRefusedAndTheRailStillAnswers) {
  LoopbackServer server(std::map<std::string, std::string>{{"/", kFloodPage}});
  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for(app, "rail", "!document.getElementById('voll').hidden"));
    eval(app, "rail", "document.getElementById('a').value = " + js_string(server.url("/")) +
                          "; document.getElementById('f').requestSubmit(); true");
    ASSERT_TRUE(wait_until([] { return store_file().value_or("").find("\"active\": \"i") != std::string::npos; }));
    const std::string id = nlohmann::json::parse(*store_file())["active"];
    const std::string label = "inst-" + id;

    ASSERT_TRUE(wait_for(app, label, "window.ergebnis !== undefined", 120s));
    auto results = eval(app, label, "window.ergebnis");
    // 100,000 levels are more than the engine carries; whatever it does, nothing is served.
    EXPECT_TRUE(results["tief"] == "keine Antwort" || results["tief"] == "Command get_view not allowed by ACL")
        << results["tief"];
    results.erase("tief");
    EXPECT_EQ(results, (nlohmann::json{
                           {"tief10000", "Command get_view not allowed by ACL"},
                           {"tiefDirekt", R"({"err":"Command get_view not allowed by ACL"})"},
                           {"gross", "Command get_view not allowed by ACL"},
                           {"grossDienst", "Command plugin:app|name not allowed by ACL"},
                       }));

    // The rail may call, so its messages are read, but only within bounds.
    EXPECT_EQ(eval_async(app, "rail", std::string(kDeep) + kAttempt + R"JS(
      const tryPost = (args) => versuch(() => __VELMORA_IPC__.post('get_view', args).then(() => 'erfolgreich'));
      return [await tryPost(deep(10000)), await tryPost(deep(70)), await tryPost('x'.repeat(2 << 20))];
    )JS", 90s),
              (nlohmann::json{"the message is nested deeper than 64 levels",
                              "the message is nested deeper than 64 levels", "the message is larger than 1 MiB"}));
    EXPECT_EQ(eval_async(app, "rail", "return (await __VELMORA__.core.invoke('get_view')).instances.length;"), 1);
  }, std::chrono::seconds(240));
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.status, 0) << run.errors;
}

}  // namespace
}  // namespace velmora::test
