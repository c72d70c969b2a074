// The page bridge through a real WebKit: commands with the engine's view of the caller,
// answers both ways, events to listening pages, and what sub-frames and remote pages get.

#include <gtest/gtest.h>

#include <chrono>

#include "harness.h"
#include "webkit_page.h"

namespace velmora::shell::test {
namespace {

using ::velmora::test::kPatience;
using ::velmora::test::wait_until;

// Ends the loop once `done` holds, checked off the main thread.
std::thread exit_when(AppHandle app, std::function<bool()> done) {
  // Polls done for up to twice kPatience, then asks the app to exit whether or not done held. The
  // caller must join the returned thread.
  return std::thread([app, done] {
    wait_until(done, 2 * kPatience);
    app.exit(0);
  });
}

// rfind with position 0 matches the prefix only at the very start. An empty list gives false.
bool any_starts_with(const std::vector<std::string>& items, const std::string& prefix) {
  for (const auto& item : items)
    if (item.rfind(prefix, 0) == 0) return true;
  return false;
}

TEST(GtkBridge, InvokeReachesTheHandlerWithTheCallerAndSettlesThePromise) {
  Harness h;
  h.setup = [](const AppHandle& app) -> Result<void> {
    auto window = app.build_window({"main", "Bridge", {600, 400}, std::nullopt});
    if (!window) return window.error();
    // On load, the page invokes echo and fail together and turns fail's rejection into {rejected:
    // e}. It then sends both results in a single report, so exactly one report arrives.
    auto child = window->add_child(app_page("rail", {R"JS(
      window.addEventListener('load', function () {
        var core = window.__VELMORA__.core;
        Promise.all([
          core.invoke('echo', { a: 1, s: 'x' }),
          core.invoke('fail', {}).then(function () { return 'resolved'; }, function (e) { return { rejected: e }; }),
        ]).then(function (r) { core.invoke('report', { echo: r[0], fail: r[1] }); });
      });
    )JS"}),
                                   {0, 0}, {600, 400});
    if (!child) return child.error();
    return {};
  };
  h.on_report = [](const AppHandle& app, const Report&) { app.exit(0); };
  ASSERT_TRUE(h.run().ok());
  ASSERT_FALSE(h.timed_out());
  auto reports = h.reports();
  ASSERT_EQ(reports.size(), 1u);
  // The caller's labels and URL are filled in by the engine's side, not by the page.
  EXPECT_EQ(reports[0].caller.webview_label, "rail");
  EXPECT_EQ(reports[0].caller.window_label, "main");
  EXPECT_EQ(reports[0].caller.page_url, "velmora://localhost/index.html");
  EXPECT_EQ(reports[0].body["echo"], (nlohmann::json{{"a", 1}, {"s", "x"}}));
  // The fail handler's rejection reaches the page as the plain string "nope".
  EXPECT_EQ(reports[0].body["fail"], (nlohmann::json{{"rejected", "nope"}}));
}

TEST(GtkBridge, RemotePageIsJudgedByItsOwnUrlAndSubFramesGetNoBridge) {
  // The frame comes from another port: another origin.
  LoopbackServer frames({{"/frame.html", R"HTML(<!doctype html><script>
    var has = typeof window.__VELMORA__;
    var handlers = window.webkit && window.webkit.messageHandlers;
    var handler = handlers && handlers.velmora;
    function report(q) { fetch('/report?' + q); }
    if (!handler) report('frame=' + has + '&post=none');
    else handler.postMessage({ cmd: 'echo', payload: 1 }).then(
      function (t) { report('frame=' + has + '&post=' + encodeURIComponent(t)); },
      function (e) { report('frame=' + has + '&postErr=' + encodeURIComponent(String(e))); });
  </script>)HTML"},
                         {"/report", ""}});
  // The top page embeds its iframe from the frames server, whose different port makes it a
  // different origin.
  LoopbackServer pages({{"/top.html", "<!doctype html><iframe src='" + frames.url("/frame.html") + "'></iframe>"},
                        {"/report", ""}});
  // The grant covers plugin:app|name only for pages under this server's port. The frames server's
  // origin is not listed.
  FrameContext context = tiny_context();
  // Only this server's pages may ask for the application's name.
  context.command_grant.allowed["plugin:app|name"] = {
      GrantEntry{OriginKind::Remote, "http://127.0.0.1:" + std::to_string(pages.port()) + "/*", {"*"}, {}, {}}};
  Harness h(std::move(context));
  // Declared outside setup so the thread outlives the lambda and can be joined after run returns.
  std::thread stopper;
  h.setup = [&](const AppHandle& app) -> Result<void> {
    auto window = app.build_window({"main", "Remote", {600, 400}, std::nullopt});
    if (!window) return window.error();
    WebviewOptions options;
    options.label = "inst-1";
    options.url = WebviewUrl::external(pages.url("/top.html"));
    // The fetch URLs are relative, so each report lands on the server of the page that sent it.
    options.init_scripts = {R"JS(
      window.__VELMORA__.app.getName().then(
        function (n) { fetch('/report?top=' + encodeURIComponent(n)); },
        function (e) { fetch('/report?topErr=' + encodeURIComponent(String(e))); });
    )JS"};
    auto child = window->add_child(std::move(options), {0, 0}, {600, 400});
    if (!child) return child.error();
    // Exits once both servers have received a report. The lambda captures pages and frames by
    // reference, which is why stopper is joined before they go out of scope.
    stopper = exit_when(app, [&] {
      return any_starts_with(pages.requests(), "/report?") && any_starts_with(frames.requests(), "/report?");
    });
    return {};
  };
  ASSERT_TRUE(h.run().ok());
  stopper.join();
  auto top = pages.requests();
  auto frame = frames.requests();
  // The remote top page passes the grant and receives the application's name.
  EXPECT_TRUE(any_starts_with(top, "/report?top=Velmora")) << ::testing::PrintToString(top);
  // The frame finds neither the API nor a usable handler: its message lacks the top frame's key.
  // It is turned away before the bridge sees it, so no access rule has to catch it.
  EXPECT_TRUE(any_starts_with(frame, "/report?frame=undefined&post=%7B%22err%22%3A%22the%20message%20did%20not%20come"))
      << ::testing::PrintToString(frame);
}

TEST(GtkBridge, EmitToReachesAListeningPageAndANewDocumentStartsWithoutListeners) {
  Harness h;
  h.setup = [](const AppHandle& app) -> Result<void> {
    auto window = app.build_window({"main", "Events", {600, 400}, std::nullopt});
    if (!window) return window.error();
    // The page subscribes to ping and, once subscribed, reports its location.search. That value is
    // empty on the first load and "?again" after navigation.
    auto child = window->add_child(app_page("rail", {R"JS(
      window.addEventListener('load', function () {
        var api = window.__VELMORA__;
        api.event.listen('ping', function (e) { api.core.invoke('report', { got: e.payload }); })
          .then(function () { api.core.invoke('report', { listening: location.search }); });
      });
    )JS"}),
                                   {0, 0}, {600, 400});
    if (!child) return child.error();
    return {};
  };
  // Holds the ping listener count recorded at each "listening" report.
  std::vector<std::size_t> listener_counts;
  h.on_report = [&](const AppHandle& app, const Report& report) {
    auto count = [&] { return app.runtime()->listeners_of("rail")["ping"].size(); };
    if (report.body.contains("listening")) {
      listener_counts.push_back(count());
      // The flow is: first document listening, then emit ping, then the "got" report, then
      // navigate to ?again, then the second listening report, then exit. That makes three reports
      // in all.
      if (report.body["listening"] == "") {
        (void)app.emit_to("rail", "ping", nlohmann::json{{"n", 7}}.dump());
      } else {
        app.exit(0);
      }
    } else if (report.body.contains("got")) {
      // Same page again: the old document's subscription must go with it.
      (void)app.get_webview("rail")->navigate("velmora://localhost/index.html?again");
    }
  };
  ASSERT_TRUE(h.run().ok());
  ASSERT_FALSE(h.timed_out());
  auto reports = h.reports();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[1].body["got"], (nlohmann::json{{"n", 7}}));
  // One listener each time means the first document's subscription was dropped on navigation
  // rather than kept alongside the new one.
  EXPECT_EQ(listener_counts, (std::vector<std::size_t>{1, 1}));
}

// A page that replaces built-ins after the bridge was injected neither breaks its calls nor
// sees the top frame's key pass through its own functions.
TEST(GtkBridge, BuiltInsReplacedByThePageDoNotReachTheBridge) {
  Harness h;
  h.setup = [](const AppHandle& app) -> Result<void> {
    auto window = app.build_window({"main", "Bridge", {600, 400}, std::nullopt});
    if (!window) return window.error();
    // The page captures report and Reflect.apply first. It then swaps call, apply and bind for
    // spies that note any `key` on this or the arguments, breaks then, JSON.parse, Map get/set and
    // Object.freeze, and traps payload writes. It posts echo, then restores everything in reverse
    // order before reporting.
    auto child = window->add_child(app_page("rail", {R"JS(
      window.addEventListener('load', async function () {
        const ipc = window.__VELMORA_IPC__;
        const report = window.__VELMORA__.core.invoke;
        const apply = Reflect.apply;
        const seen = [];
        const note = (v) => { if (v !== null && typeof v === 'object' && 'key' in v) seen.push(String(v.key)); };
        const saved = [];
        const replace = (object, name, make) => {
          saved.push([object, name, Object.getOwnPropertyDescriptor(object, name)]);
          Object.defineProperty(object, name, { value: make(object[name]), writable: true, configurable: true });
        };
        const spy = (original) => function (...args) { note(this); args.forEach(note); return apply(original, this, args); };
        const broken = () => function () { throw new Error('replaced by the page'); };
        replace(Function.prototype, 'call', spy);
        replace(Function.prototype, 'apply', spy);
        replace(Function.prototype, 'bind', spy);
        replace(Promise.prototype, 'then', broken);
        replace(JSON, 'parse', broken);
        replace(Map.prototype, 'get', broken);
        replace(Map.prototype, 'set', broken);
        replace(Object, 'freeze', broken);
        Object.defineProperty(Object.prototype, 'payload', { set: broken(), configurable: true });
        let echo;
        try {
          echo = await ipc.post('echo', { a: 1 });
        } catch (e) {
          echo = 'failed: ' + e;
        }
        delete Object.prototype.payload;
        for (const [object, name, descriptor] of saved.reverse()) Object.defineProperty(object, name, descriptor);
        report('report', { echo: echo, seen: seen });
      });
    )JS"}),
                                   {0, 0}, {600, 400});
    if (!child) return child.error();
    return {};
  };
  h.on_report = [](const AppHandle& app, const Report&) { app.exit(0); };
  ASSERT_TRUE(h.run().ok());
  ASSERT_FALSE(h.timed_out());
  auto reports = h.reports();
  ASSERT_EQ(reports.size(), 1u);
  // The echo still resolves with its payload despite the broken built-ins.
  EXPECT_EQ(reports[0].body["echo"], (nlohmann::json{{"a", 1}}));
  // No object carrying a key passed through the page's spied call, apply or bind.
  EXPECT_EQ(reports[0].body["seen"], nlohmann::json::array());
}

}  // namespace
}  // namespace velmora::shell::test
