/*
 * Tests the shell's bridge, which decides from a web view's label and its page's address whether a
 * page may run a command. The fixture builds a "main" window with four child web views and a
 * separate "viewer-0" window, then sends calls through the shell double. Each frame command that
 * is admitted reaches the fixture's handler, which records the caller in `callers`. The other
 * tests check that malformed messages are refused, that message size and nesting are bounded, and
 * that events reach only listeners that an admitted page registered.
 */
#include <gtest/gtest.h>

#include "config/frame_context.h"
#include "shell/bridge.h"
#include "shell_double.h"

namespace velmora::shell {
namespace {

using Json = nlohmann::json;
using testing::ShellDouble;

// The address the rail's local page reports. The test compares it with the `page_url` recorded for
// the first admitted caller.
constexpr const char* kRailPage = "velmora://localhost/index.html";

// Builds web view options from a label and an address. The address is moved into the options.
WebviewOptions webview(const std::string& label, WebviewUrl url) {
  WebviewOptions o;
  o.label = label;
  o.url = std::move(url);
  return o;
}

// The real grant and a command handler that answers "frame:" + its name for the six frame
// commands and leaves every other name to the shell.
struct BridgeTest : ::testing::Test {
  // Set up again for each test; `invoke`, `post`, `listeners_of` and `webview` all go through it.
  std::shared_ptr<ShellDouble> shell;
  // Every caller that the handler admitted, in call order. Tests read `callers[0]` or check that
  // the list is empty.
  std::vector<Caller> callers;

  void SetUp() override {
    AppSettings settings;
    // Returning false hands the call back to the shell's own commands. The answer is dumped as a
    // JSON string, which is why the expected texts carry quotes, for example "frame:get_view".
    settings.command_handler = [this](Invoke& call) {
      static const std::set<std::string> frame = {"get_view",        "add_instance",    "switch_instance",
                                                  "remove_instance", "rename_instance", "set_expanded"};
      if (!frame.count(call.command())) return false;
      callers.push_back(call.caller());
      call.resolve(Json("frame:" + call.command()).dump());
      return true;
    };
    // The frame context built from the embedded assets supplies the real grant that the cases
    // below check against.
    shell = ShellDouble::make(std::move(settings), config::build_frame_context(config::embedded_assets()));
    // The 1280 by 840 size is what the `plugin:window|inner_size` case expects back.
    ASSERT_TRUE(shell->handle().build_window({"main", "Velmora", {1280, 840}, std::nullopt}).ok());
    auto main = *shell->handle().get_window("main");
    // "rail", "Rail" and "rail-2" load the same local page. Only their labels differ, so the cases
    // can show that plugin commands require the label "rail" exactly.
    ASSERT_TRUE(main.add_child(webview("rail", WebviewUrl::app("index.html")), {0, 0}, {68, 840}).ok());
    ASSERT_TRUE(main.add_child(webview("Rail", WebviewUrl::app("index.html")), {0, 0}, {68, 840}).ok());
    ASSERT_TRUE(main.add_child(webview("rail-2", WebviewUrl::app("index.html")), {0, 0}, {68, 840}).ok());
    // A child web view on a remote page inside the same window as the rail.
    ASSERT_TRUE(main.add_child(webview("inst-i1", WebviewUrl::external("https://a.example/")), {68, 0},
                               {800, 600})
                    .ok());
    // A window of its own whose web view shows a remote page.
    ASSERT_TRUE(shell->handle()
                    .build_webview_window({webview("viewer-0", WebviewUrl::external("https://a.example/x")), "Velmora",
                                           {1000, 820}})
                    .ok());
  }

  // Turns the shell's answer into one comparable string: "ok " or "err " followed by the JSON text
  // of the result or of the error.
  std::string answer(const std::string& label, const std::string& page, const std::string& command,
                     const Json& args = Json::object()) {
    auto [ok, text] = shell->invoke(label, page, command, args);
    return (ok ? "ok " : "err ") + text;
  }
};

// Each row gives a label, a page address, a command and its arguments, with the expected answer.
// Frame commands work from any local page. Plugin commands work only from "rail" on a local page.
// Anything else, including lookalike hosts such as "localhost.evil", is refused by the ACL.
TEST_F(BridgeTest, WhoMayCallWhat) {
  const Json listen = {{"event", "view"}, {"target", {{"kind", "Any"}}}, {"handler", 7}};
  struct Case {
    const char* label;
    const char* page;
    const char* command;
    Json args;
    const char* expected;
  } cases[] = {
      {"rail", kRailPage, "get_view", Json::object(), R"(ok "frame:get_view")"},
      {"rail", "velmora://localhost/", "add_instance", Json::object(), R"(ok "frame:add_instance")"},
      {"rail", kRailPage, "plugin:event|listen", listen, "ok 7"},
      {"rail", kRailPage, "plugin:window|inner_size", Json::object(), R"(ok {"height":840,"width":1280})"},
      {"rail", kRailPage, "plugin:app|version", Json::object(), R"(ok "0.4.4")"},
      {"rail", kRailPage, "plugin:app|name", Json::object(), R"(ok "Velmora")"},
      {"rail", kRailPage, "plugin:path|join", {{"paths", {"/a", "b/../c"}}}, R"(ok "/a/c")"},
      {"rail", kRailPage, "plugin:menu|append", Json::object(),
       R"(err "Command plugin:menu|append is not available in this shell")"},
      {"rail", kRailPage, "plugin:window|set_title", Json::object(),
       R"(err "Command plugin:window|set_title not allowed by ACL")"},
      {"rail", kRailPage, "plugin:dialog|message", Json::object(),
       R"(err "Command plugin:dialog|message not allowed by ACL")"},
      {"rail", kRailPage, "plugin:opener|open_url", Json::object(),
       R"(err "Command plugin:opener|open_url not allowed by ACL")"},
      {"rail", kRailPage, "plugin:updater|check", Json::object(),
       R"(err "Command plugin:updater|check not allowed by ACL")"},
      {"rail", kRailPage, "plugin:event", Json::object(), R"(err "Command plugin:event not allowed by ACL")"},
      {"rail", kRailPage, "plugin:Event|listen", listen, R"(err "Command plugin:Event|listen not allowed by ACL")"},
      {"rail", kRailPage, "GET_VIEW", Json::object(), R"(err "Command GET_VIEW not found")"},
      // The label must be "rail" exactly, even for a local page.
      {"Rail", kRailPage, "plugin:event|listen", listen, R"(err "Command plugin:event|listen not allowed by ACL")"},
      {"rail-2", kRailPage, "plugin:window|title", Json::object(),
       R"(err "Command plugin:window|title not allowed by ACL")"},
      {"Rail", kRailPage, "get_view", Json::object(), R"(ok "frame:get_view")"},  // frame commands: any local page
      // A remote page, even in the rail's web view, reaches nothing.
      {"rail", "https://a.example/", "get_view", Json::object(), R"(err "Command get_view not allowed by ACL")"},
      {"rail", "https://a.example/", "plugin:event|listen", listen,
       R"(err "Command plugin:event|listen not allowed by ACL")"},
      {"inst-i1", "https://a.example/", "get_view", Json::object(), R"(err "Command get_view not allowed by ACL")"},
      {"inst-i1", "http://localhost/", "plugin:window|inner_size", Json::object(),
       R"(err "Command plugin:window|inner_size not allowed by ACL")"},
      {"viewer-0", "https://a.example/x", "plugin:event|listen", listen,
       R"(err "Command plugin:event|listen not allowed by ACL")"},
      {"inst-i1", "velmora://localhost.evil/index.html", "get_view", Json::object(),
       R"(err "Command get_view not allowed by ACL")"},
  };
  // The trailing message names the failing row, because the table has many similar rows.
  for (const auto& c : cases)
    EXPECT_EQ(answer(c.label, c.page, c.command, c.args), c.expected) << c.label << " " << c.page << " " << c.command;
  // The first admitted frame command is the first row, so `callers[0]` must name the rail web
  // view, its window "main" and the rail's page.
  ASSERT_FALSE(callers.empty());
  EXPECT_EQ(callers[0].webview_label, "rail");
  EXPECT_EQ(callers[0].window_label, "main");
  EXPECT_EQ(callers[0].page_url, kRailPage);
}

// Covers each kind of bad message: not an object, no "cmd", a "cmd" that is not a string, "bytes"
// that is not an array, and a byte outside 0 to 255. All of them get the same refusal, and none of
// them reaches the handler.
TEST_F(BridgeTest, MalformedMessagesAreRefused) {
  const Json messages[] = {Json::array(), Json("get_view"), Json::object(), Json{{"cmd", 5}},
                           Json{{"cmd", "get_view"}, {"bytes", "abc"}}, Json{{"cmd", "get_view"}, {"bytes", {256}}}};
  for (const auto& m : messages) {
    auto [ok, text] = shell->post("rail", kRailPage, m);
    EXPECT_FALSE(ok) << m;
    EXPECT_EQ(Json::parse(text), "invalid bridge message") << m;
  }
  EXPECT_TRUE(callers.empty());
}

// A page's message text is measured before it is parsed: its size, and how deeply it nests
// (brackets inside strings do not count).
TEST(PageMessage, SizeAndNestingAreBoundedBeforeParsing) {
  // `nested(n)` wraps `inner` in n opening and n closing square brackets; `nested(64)` is exactly
  // at the limit.
  auto nested = [](std::size_t levels, const std::string& inner = "0") {
    return std::string(levels, '[') + inner + std::string(levels, ']');
  };
  auto repeat = [](const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  // The head is 22 bytes and the closing `"}` is 2 bytes, so the result is exactly `total` bytes.
  // For 1 MiB that means 1048552 letters of padding. `total` must be at least 24.
  auto padded = [](std::size_t total) {
    const std::string head = R"({"cmd":"x","payload":")";
    return head + std::string(total - head.size() - 2, 'a') + "\"}";
  };
  struct Case {
    std::string what;
    std::string text;
    std::string expected;  // "ok" or the refusal
  } cases[] = {
      {"64 levels", nested(64), "ok"},
      {"65 levels", nested(65), "the message is nested deeper than 64 levels"},
      {"100000 levels", nested(100000), "the message is nested deeper than 64 levels"},
      {"objects count too", std::string(40, '[') + repeat("{\"a\":", 25) + "1" + std::string(25, '}') +
                                std::string(40, ']'),
       "the message is nested deeper than 64 levels"},
      {"brackets in strings", nested(60, "\"[[[[[[[[[[\\\"[[[[[[[[[[\""), "ok"},
      {"exactly 1 MiB", padded(std::size_t(1) << 20), "ok"},
      {"1 MiB and a byte", padded((std::size_t(1) << 20) + 1), "the message is larger than 1 MiB"},
      {"not JSON", "{\"cmd\":", "invalid bridge message"},
  };
  // "objects count too" nests 40 arrays and 25 objects, 65 levels in all, so it is refused.
  // "brackets in strings" has 60 real levels, so the brackets inside its string are not counted.
  for (const auto& c : cases) {
    auto parsed = parse_page_message(c.text);
    EXPECT_EQ(parsed ? std::string("ok") : parsed.error().message, c.expected) << c.what;
  }
}

// Only a subscription from an admitted page is kept, and an emitted event is delivered as script
// run in that web view.
TEST_F(BridgeTest, EventsReachOnlyAdmittedListeners) {
  const Json listen = {{"event", "view"}, {"target", {{"kind", "Any"}}}, {"handler", 3}};
  // A successful listen answers with the handler id it was given, here 3.
  EXPECT_EQ(answer("rail", kRailPage, "plugin:event|listen", listen), "ok 3");
  // The remote page is refused, so it has no listener and later receives nothing.
  EXPECT_EQ(answer("inst-i1", "https://a.example/", "plugin:event|listen", listen).substr(0, 3), "err");
  EXPECT_EQ(shell->listeners_of("rail"), (std::map<std::string, std::vector<std::uint64_t>>{{"view", {3}}}));
  EXPECT_TRUE(shell->listeners_of("inst-i1").empty());

  // The payload is passed through unchanged, keeping its key order "b" then "a". The delivered
  // event carries the handler id 3 as both the callback and the "id".
  ASSERT_TRUE(shell->handle().emit_to("rail", "view", R"({"b":1,"a":2})").ok());
  ASSERT_TRUE(shell->handle().emit_to("inst-i1", "view", R"({"b":1})").ok());
  auto rail = shell->webview("rail");
  ASSERT_EQ(rail->evals.size(), 1u);
  EXPECT_EQ(rail->evals[0],
            R"(window.__VELMORA_IPC__&&window.__VELMORA_IPC__.runCallback(3,{"event":"view","id":3,"payload":{"b":1,"a":2}});)");
  EXPECT_TRUE(shell->webview("inst-i1")->evals.empty());

  // A new document drops the old page's subscriptions.
  ASSERT_TRUE(shell->handle().get_webview("rail")->navigate("velmora://localhost/index.html").ok());
  EXPECT_TRUE(shell->listeners_of("rail").empty());

  // An event name with a space and "!" is refused.
  EXPECT_EQ(answer("rail", kRailPage, "plugin:event|listen", {{"event", "bad name!"}, {"handler", 1}}).substr(0, 3),
            "err");
  EXPECT_EQ(answer("rail", kRailPage, "plugin:event|listen", listen), "ok 3");
  // Unlisten names the event and the id from the earlier listen. It answers null and leaves the
  // "view" list empty.
  EXPECT_EQ(answer("rail", kRailPage, "plugin:event|unlisten", {{"event", "view"}, {"eventId", 3}}), "ok null");
  EXPECT_TRUE(shell->listeners_of("rail")["view"].empty());
}

}  // namespace
}  // namespace velmora::shell
