/*
 * Drives the frame's commands as the rail page sends them through the shell double, with AppState
 * and dispatch_command registered by the fixture. A fulfilled command answers with the serialized
 * view: the instances, the active id and the expanded flag. A refused command answers with a JSON
 * string. Every test first runs setup_app, so the rail web view exists before the first call. The
 * tests cover the instance lifecycle, keyboard focus, refusals that change nothing, the shell's
 * texts for bad arguments, the view event sent ahead of each answer, and the ACL that keeps other
 * pages from every command.
 */
#include "fixture.h"
#include "frame/commands.h"
#include "frame/startup.h"

namespace velmora::frame {
namespace {

using testing::FrameFixture;
using Json = nlohmann::json;

// The rail's own page address. Only a call that carries this URL passes the ACL;
// RemotePagesReachNoCommand shows that every other URL is refused.
constexpr const char* kRailPage = "velmora://localhost/index.html";

struct CommandsTest : ::testing::Test, FrameFixture {
  // ASSERT_TRUE ends the test if start-up fails, so no test runs without the rail web view that
  // invoke calls from.
  void SetUp() override { ASSERT_TRUE(setup_app(app()).ok()); }

  // A call from the rail page; returns (fulfilled, JSON text of the answer).
  std::pair<bool, std::string> call(const std::string& command, const Json& args = Json::object()) {
    // The caller is the web view labelled "rail", and it claims the rail page's URL.
    return shell->invoke("rail", kRailPage, command, args);
  }
  Json view(const std::string& command, const Json& args = Json::object()) {
    // If the call is refused, the expectation fails, and the refusal's JSON string is still parsed
    // and returned.
    auto [ok, text] = call(command, args);
    EXPECT_TRUE(ok) << command << ": " << text;
    return Json::parse(text);
  }
  std::string refusal(const std::string& command, const Json& args) {
    // The answer text is a JSON string literal, and get<std::string> unwraps it. An answered call
    // whose text is an object would make get throw nlohmann's type_error.
    auto [ok, text] = call(command, args);
    EXPECT_FALSE(ok) << command << " answered " << text;
    return Json::parse(text).get<std::string>();
  }
};

TEST_F(CommandsTest, AddSwitchRenameRemove) {
  view("set_expanded", {{"expanded", true}});
  Json a = view("add_instance", {{"name", " "}, {"address", "www.team.velmora.app"}});
  ASSERT_EQ(a["instances"].size(), 1u);
  const std::string a_id = a["active"];
  EXPECT_EQ(a["instances"][0]["name"], "team.velmora.app");
  EXPECT_EQ(a["expanded"], false);

  // The key "extra" is not a parameter of add_instance and is ignored without a refusal.
  Json b = view("add_instance", {{"name", "Kunde"}, {"address", "kunde.example"}, {"extra", 1}});
  const std::string b_id = b["active"];
  EXPECT_EQ(b["instances"][1]["name"], "Kunde");

  view("set_expanded", {{"expanded", true}});
  // An unknown id leaves the active instance as it is, yet the answer still comes with the rail
  // collapsed.
  Json switched = view("switch_instance", {{"id", "i-does-not-exist"}});
  EXPECT_EQ(switched["active"], b_id);  // unchanged, yet the rail closes
  EXPECT_EQ(switched["expanded"], false);
  EXPECT_EQ(view("switch_instance", {{"id", a_id}})["active"], a_id);

  // The id "nobody" does not exist, but the refusal is about the name, so the blank-name check
  // runs before any lookup of the id.
  EXPECT_EQ(refusal("rename_instance", {{"id", "nobody"}, {"name", " \t "}}), "Bitte einen Namen eingeben.");
  // The name is trimmed first and then cut down. 70 'x' between spaces becomes exactly 60 'x'.
  Json renamed = view("rename_instance", {{"id", a_id}, {"name", "  " + std::string(70, 'x') + "  "}});
  EXPECT_EQ(renamed["instances"][0]["name"], std::string(60, 'x'));

  view("set_expanded", {{"expanded", true}});
  Json removed = view("remove_instance", {{"id", a_id}});  // the active one: the first left takes over
  EXPECT_EQ(removed["active"], b_id);
  EXPECT_EQ(removed["expanded"], true);  // removing leaves the flag alone
  // Removing an instance also drops its web view, which is labelled "inst-" + id.
  EXPECT_FALSE(shell->webview("inst-" + a_id));
  // Removing an unknown id is answered, not refused, and the view it returns is the same as
  // before.
  EXPECT_EQ(view("remove_instance", {{"id", "nobody"}}), removed);
  Json empty = view("remove_instance", {{"id", b_id}});
  EXPECT_EQ(empty, Json::parse(R"({"instances":[],"active":"","expanded":true})"));
  // Only the instances and the active id are saved, with two-space indentation. The expanded flag
  // never reaches the file.
  EXPECT_EQ(dir.read("instances.json"), "{\n  \"instances\": [],\n  \"active\": \"\"\n}");
}

// Where the keyboard focus goes after each command: to what the command put in front. Renaming
// changes nothing in front, so it leaves the focus where the user is typing.
TEST_F(CommandsTest, TheFocusFollowsWhatIsShown) {
  // Before any instance exists, the rail with its form holds the focus.
  EXPECT_EQ(shell->focused_webview(), "rail");  // the first screen is the form
  const std::string a = "inst-" + view("add_instance", {{"name", ""}, {"address", "a.example"}})["active"].get<std::string>();
  EXPECT_EQ(shell->focused_webview(), a);
  view("set_expanded", {{"expanded", true}});
  // Expanding puts the rail in front, so the focus moves there from the instance.
  EXPECT_EQ(shell->focused_webview(), "rail");
  const std::string b = "inst-" + view("add_instance", {{"name", ""}, {"address", "b.example"}})["active"].get<std::string>();
  EXPECT_EQ(shell->focused_webview(), b);
  view("switch_instance", {{"id", a.substr(5)}});
  EXPECT_EQ(shell->focused_webview(), a);
  view("set_expanded", {{"expanded", true}});
  view("set_expanded", {{"expanded", false}});  // "Abbrechen": the instance is in front again
  EXPECT_EQ(shell->focused_webview(), a);
  view("switch_instance", {{"id", b.substr(5)}});
  // The focus is on b, and renaming a puts nothing in front, so the focus stays on b.
  view("rename_instance", {{"id", a.substr(5)}, {"name", "Neu"}});
  EXPECT_EQ(shell->focused_webview(), b);
  view("remove_instance", {{"id", b.substr(5)}});
  // Removing the active b hands both the active slot and the focus to a, the only instance left.
  EXPECT_EQ(shell->focused_webview(), a);
  view("remove_instance", {{"id", a.substr(5)}});
  EXPECT_EQ(shell->focused_webview(), "rail");  // the last one gone: the form is in front
}

TEST_F(CommandsTest, RefusedAddLeavesEverythingAsItWas) {
  view("add_instance", {{"name", ""}, {"address", "a.example"}});
  view("set_expanded", {{"expanded", true}});
  const std::string file = dir.read("instances.json");
  shell->clear_log();
  // The same host with https and another path counts as an address already in the rail.
  EXPECT_EQ(refusal("add_instance", {{"name", "zweiter"}, {"address", "https://a.example/anders"}}),
            "Diese Adresse gibt es schon in der Leiste.");
  // Only https addresses are accepted, and a plain http address is refused.
  EXPECT_EQ(refusal("add_instance", {{"name", ""}, {"address", "http://b.example"}}),
            "Bitte eine Adresse mit https:// angeben.");
  EXPECT_EQ(get_view(app()).expanded, true);
  EXPECT_EQ(dir.read("instances.json"), file);
  // The log was cleared before the refusals, so an empty event list shows that a refusal sends no
  // view.
  EXPECT_TRUE(shell->emitted().empty());
}

// Argument errors come back in the shell's texts. The key named is the first parameter that fails:
// with name missing and address wrongly typed, the text is about name. Command names must match
// exactly, so "Get_View" is not found.
TEST_F(CommandsTest, ArgumentRefusalsUseTheShellsTexts) {
  struct Case {
    const char* command;
    Json args;
    const char* text;
  } cases[] = {
      {"add_instance", {{"address", 5}},
       "invalid args `name` for command `add_instance`: command add_instance missing required key name"},
      {"add_instance", {{"name", "n"}, {"address", nullptr}},
       "invalid args `address` for command `add_instance`: invalid type: unit value, expected a string"},
      {"switch_instance", {{"id", 7}},
       "invalid args `id` for command `switch_instance`: invalid type: integer `7`, expected a string"},
      {"switch_instance", {{"id", -7}},
       "invalid args `id` for command `switch_instance`: invalid type: integer `-7`, expected a string"},
      {"remove_instance", {{"id", 1.5}},
       "invalid args `id` for command `remove_instance`: invalid type: floating point `1.5`, expected a string"},
      {"remove_instance", {{"id", 2.0}},
       "invalid args `id` for command `remove_instance`: invalid type: floating point `2.0`, expected a string"},
      {"rename_instance", {{"id", true}, {"name", 1}},
       "invalid args `id` for command `rename_instance`: invalid type: boolean `true`, expected a string"},
      {"rename_instance", {{"id", "x"}, {"name", Json::array()}},
       "invalid args `name` for command `rename_instance`: invalid type: sequence, expected a string"},
      {"rename_instance", {{"id", "x"}, {"name", Json::object()}},
       "invalid args `name` for command `rename_instance`: invalid type: map, expected a string"},
      {"set_expanded", {{"expanded", 1}},
       "invalid args `expanded` for command `set_expanded`: invalid type: integer `1`, expected a boolean"},
      {"set_expanded", {{"expanded", "true"}},
       "invalid args `expanded` for command `set_expanded`: invalid type: string \"true\", expected a boolean"},
      {"set_expanded", Json::object(),
       "invalid args `expanded` for command `set_expanded`: command set_expanded missing required key expanded"},
      {"Get_View", Json::object(), "Command Get_View not found"},
      {"shutdown", Json::object(), "Command shutdown not found"},
  };
  // Each case's command and arguments are printed on a failure, so it is clear which row broke.
  for (const auto& c : cases) EXPECT_EQ(refusal(c.command, c.args), c.text) << c.command << " " << c.args;

  // A raw bytes payload instead of JSON arguments is refused with a text about the first
  // parameter, name.
  auto [ok, text] = shell->post("rail", kRailPage, {{"cmd", "add_instance"}, {"bytes", {1, 2, 3}}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(Json::parse(text),
            "invalid args `name` for command `add_instance`: command add_instance expected a value for key name but "
            "the IPC call used a bytes payload");
  // The failed calls left no instance behind and did not change the flag.
  EXPECT_TRUE(get_view(app()).instances.empty());
  EXPECT_EQ(get_view(app()).expanded, false);
}

TEST_F(CommandsTest, EveryRefreshingCommandSendsOneViewBeforeItAnswers) {
  const std::string id = view("add_instance", {{"name", ""}, {"address", "a.example"}})["active"];
  // get_view and a refused rename send no event. Removing an unknown id still sends one.
  struct Case {
    const char* command;
    Json args;
    std::size_t events;
  } cases[] = {
      {"get_view", Json::object(), 0},
      {"add_instance", {{"name", ""}, {"address", "b.example"}}, 1},
      {"switch_instance", {{"id", id}}, 1},
      {"rename_instance", {{"id", id}, {"name", "neu"}}, 1},
      {"set_expanded", {{"expanded", false}}, 1},
      {"remove_instance", {{"id", "nobody"}}, 1},
      {"rename_instance", {{"id", id}, {"name", ""}}, 0},
  };
  for (const auto& c : cases) {
    shell->clear_log();
    // This is the count of events at the moment the answer callback runs. If it equals 1 there,
    // the view was emitted before the answer.
    std::size_t events_at_answer = 0;
    // The caller is the rail web view in window "main", claiming the rail page's URL.
    shell::Caller caller{"rail", "main", kRailPage};
    std::string answer;
    shell->handle_page_message(caller, {{"cmd", c.command}, {"payload", c.args}}, [&](bool, std::string text) {
      events_at_answer = shell->emitted().size();
      answer = text;
    });
    EXPECT_EQ(events_at_answer, c.events) << c.command;
    EXPECT_EQ(shell->emitted().size(), c.events) << c.command;
    if (c.events == 1) {
      // The emitted view and the answer carry the same text.
      EXPECT_EQ(shell->emitted()[0].payload, answer) << c.command;
    }
  }
}

TEST_F(CommandsTest, RemotePagesReachNoCommand) {
  view("add_instance", {{"name", ""}, {"address", "a.example"}});
  const std::string file = dir.read("instances.json");
  const std::string id = get_view(app()).active;
  // These pages include the app's own scheme on another host, a local http server, and strings
  // that are not URLs. Each is refused, even though the caller is a real instance web view.
  const char* pages[] = {"https://a.example/", "http://127.0.0.1:8080/", "velmora://evil.example/index.html",
                         "about:blank", "", "not a url"};
  const char* commands[] = {"get_view", "add_instance", "remove_instance", "plugin:event|listen",
                            "plugin:dialog|message"};
  for (const char* page : pages) {
    for (const char* command : commands) {
      // One set of arguments holds every key that any of these commands needs, so the refusals can
      // only come from the ACL.
      auto [ok, text] = shell->invoke("inst-" + id, page, command,
                                      {{"name", ""}, {"address", "b.example"}, {"id", id}, {"event", "view"},
                                       {"handler", 1}});
      EXPECT_FALSE(ok) << page << " " << command;
      EXPECT_EQ(Json::parse(text), std::string("Command ") + command + " not allowed by ACL") << page;
    }
  }
  // After all 30 refused calls, the saved file and the one instance are unchanged.
  EXPECT_EQ(dir.read("instances.json"), file);
  EXPECT_EQ(get_view(app()).instances.size(), 1u);
}

}  // namespace
}  // namespace velmora::frame
