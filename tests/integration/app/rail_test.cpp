// The rail page driving the real frame: adding, switching, renaming and removing instances
// through the page's own controls, with the web views, their layout and the store file
// following; and refused additions with their German messages.

#include <gtest/gtest.h>

#include <algorithm>

#include "app_runner.h"
#include "loopback_server.h"

namespace velmora::test {
namespace {

// Page fragments for the rail.
const std::string kFullMode = "!document.getElementById('voll').hidden && document.getElementById('leiste').hidden";
// Both mode fragments are bare expressions with no trailing semicolon, so waits can join them to
// further conditions with "&&"; each is the other's exact opposite on the two sections' hidden
// flags.
const std::string kBarMode = "document.getElementById('voll').hidden && !document.getElementById('leiste').hidden";

// Yields a page expression, not an element: past the last instance button it evaluates to
// undefined, so anything called on it throws in the page.
std::string button(int index) {
  return "document.querySelectorAll('#leiste .inst')[" + std::to_string(index) + "]";
}
// The match is on the exact text, so callers must spell the entry as the menu shows it, including
// the ellipsis in "Umbenennen …"; no match gives undefined.
std::string menu_entry(const std::string& text) {
  return "[...document.querySelectorAll('#menue button')].find((b) => b.textContent === " + js_string(text) + ")";
}
// Types into both form fields and submits the form as its submit button would.
std::string submit(const std::string& name, const std::string& address) {
  // requestSubmit runs the form's validation and fires its submit event, which form.submit() would
  // skip; the trailing "true" gives eval a plain value whatever the handler does.
  return "document.getElementById('n').value = " + js_string(name) + "; document.getElementById('a').value = " +
         js_string(address) + "; document.getElementById('f').requestSubmit(); true";
}
// Returns dispatchEvent's result: with cancelable set, it is false exactly when a listener called
// preventDefault, which is how the test sees the page took the click.
std::string right_click(const std::string& element, int x, int y) {
  return element + ".dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: " +
         std::to_string(x) + ", clientY: " + std::to_string(y) + "}))";
}

// A missing store file parses as JSON null instead of throwing, so checks can run before the
// application has written anything.
nlohmann::json stored() { return nlohmann::json::parse(store_file().value_or("null")); }

// The instance pages: each server is its own site.
std::string page(const std::string& title) { return "<!doctype html><title>" + title + "</title><p>" + title; }

// Used on a server's request log: each entry is a path, so the count is how often that page was
// fetched.
std::size_t count_of(const std::vector<std::string>& items, const std::string& item) {
  return std::size_t(std::count(items.begin(), items.end(), item));
}

// One run, each step building on the state the previous step left: ids read from the store name
// the web views that later steps check.
TEST(AppRail, AddSwitchRenameRemoveAndReopenTheFormEndToEnd) {
  LoopbackServer eins({{"/", page("Eins")}});
  LoopbackServer zwei({{"/", page("Zwei")}});
  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for(app, "rail", kFullMode));

    // Add the first instance.
    eval(app, "rail", submit("Eins", eins.url("/")));
    // Bar mode alone could be the state before the add; requiring exactly one button waits for the
    // add itself.
    ASSERT_TRUE(wait_for(app, "rail", kBarMode + " && document.querySelectorAll('#leiste .inst').length === 1"));
    // Expected: the new button is the active one, both form fields are emptied, and "+" stays the
    // rail's last child.
    EXPECT_EQ(eval(app, "rail", "[" + button(0) + ".className, document.getElementById('n').value, "
                                    "document.getElementById('a').value, document.querySelector('#leiste').lastChild.className]"),
              (nlohmann::json{"inst aktiv", "", "", "plus"}));
    auto store = stored();
    ASSERT_EQ(store["instances"].size(), 1u) << store;
    // The id is made by the application, so it is read from the store; the view label is "inst-"
    // followed by it.
    const std::string first = store["instances"][0]["id"];
    EXPECT_EQ(store["instances"][0]["name"], "Eins");
    EXPECT_EQ(store["instances"][0]["address"], eins.url("/"));
    EXPECT_EQ(store["active"], first);
    ASSERT_TRUE(wait_for(app, "inst-" + first, "document.title === 'Eins'"));
    ASSERT_TRUE(wait_until([&] {
      auto rail = allocation(app, "rail");
      auto inst = allocation(app, "inst-" + first);
      // In a 1280-pixel-wide window the rail takes 68 and the page starts at x 68 with 1280 - 68 =
      // 1212 left.
      return rail.width == 68 && inst.visible && inst.x == 68 && inst.width == 1280 - 68;
    }));
    eval(app, "inst-" + first, "window.marke = 'bleibt'; true");

    // "+" opens the form with a way back; the second instance comes through it.
    eval(app, "rail", "document.querySelector('#leiste .plus').click(); true");
    // "Abbrechen" is visible only when there is something to return to; in the refused-add test,
    // with no instance, it stays hidden.
    ASSERT_TRUE(wait_for(app, "rail", kFullMode + " && !document.getElementById('abbruch').hidden"));
    eval(app, "rail", submit("Zwei", zwei.url("/")));
    ASSERT_TRUE(wait_for(app, "rail", kBarMode + " && document.querySelectorAll('#leiste .inst').length === 2"));
    store = stored();
    ASSERT_EQ(store["instances"].size(), 2u) << store;
    const std::string second = store["instances"][1]["id"];
    EXPECT_EQ(store["active"], second);
    EXPECT_EQ(eval(app, "rail", "[" + button(0) + ".className, " + button(1) + ".className]"),
              (nlohmann::json{"inst", "inst aktiv"}));
    ASSERT_TRUE(wait_for(app, "inst-" + second, "document.title === 'Zwei'"));
    ASSERT_TRUE(wait_until([&] { return !allocation(app, "inst-" + first).visible; }));

    // Switching back shows the first page as it was left: not reloaded, not re-requested.
    eval(app, "rail", button(0) + ".click(); true");
    ASSERT_TRUE(wait_for(app, "rail", button(0) + ".classList.contains('aktiv') && !" + button(1) +
                                          ".classList.contains('aktiv')"));
    EXPECT_EQ(eval(app, "inst-" + first, "window.marke"), "bleibt");
    // One request for "/" in total means switching back fetched nothing.
    EXPECT_EQ(count_of(eins.requests(), "/"), 1u);
    ASSERT_TRUE(wait_until([&] {
      return allocation(app, "inst-" + first).visible && !allocation(app, "inst-" + second).visible;
    }));
    EXPECT_EQ(stored()["active"], first);

    // A right click opens the page's own menu at the pointer's height and switches nothing.
    EXPECT_EQ(eval(app, "rail", right_click(button(1), 30, 90)), false);  // default prevented
    EXPECT_EQ(eval(app, "rail", R"JS((() => { const m = document.getElementById('menue');
      return [m.hidden, m.style.left, m.style.top, [...m.children].map((b) => b.textContent)]; })())JS"),
              (nlohmann::json{false, "10px", "90px", {"Umbenennen …", "Entfernen"}}));
    EXPECT_EQ(eval(app, "rail", button(1) + ".className"), "inst");

    // Rename the second instance: the field holds the whole name, selected; Enter trims and sends.
    eval(app, "rail", menu_entry("Umbenennen …") + ".click(); true");
    // A selection from 0 to 4 covers all four letters of "Zwei".
    EXPECT_EQ(eval(app, "rail", R"JS((() => { const f = document.querySelector('#menue input');
      return [document.getElementById('menue').hidden, document.activeElement === f, f.value, f.selectionStart,
              f.selectionEnd]; })())JS"),
              (nlohmann::json{false, true, "Zwei", 0, 4}));
    // The Enter keydown is dispatched on the field itself; the spaces around "Zweite Wahl" must be
    // gone in the label and in the store.
    eval(app, "rail", R"JS((() => { const f = document.querySelector('#menue input'); f.value = '  Zweite Wahl ';
      f.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true})); })())JS");
    // The label changing is the sign that the rename has gone through, so the checks below can
    // read everything at once.
    ASSERT_TRUE(wait_for(app, "rail", button(1) + ".getAttribute('aria-label') === 'Zweite Wahl'"));
    // The tooltip is the name, a newline and host:port; the button shows "ZW" for "Zweite Wahl";
    // the first button keeps "aktiv", so renaming switched nothing, and the menu has closed.
    EXPECT_EQ(eval(app, "rail", "[" + button(1) + ".title, " + button(1) + ".textContent, " + button(0) +
                                    ".className, document.getElementById('menue').hidden]"),
              (nlohmann::json{"Zweite Wahl\n127.0.0.1:" + std::to_string(zwei.port()), "ZW", "inst aktiv", true}));
    EXPECT_EQ(stored()["instances"][1]["name"], "Zweite Wahl");

    // Remove the active instance: its web view goes, the remaining one becomes active.
    eval(app, "rail", right_click(button(0), 20, 30));
    eval(app, "rail", menu_entry("Entfernen") + ".click(); true");
    // Removal first asks inside the menu; nothing goes until "Ja, entfernen" is clicked.
    EXPECT_EQ(eval(app, "rail", "[document.getElementById('menue').hidden, "
                                    "document.querySelector('#menue div').textContent]"),
              (nlohmann::json{false, "„Eins“ aus der Leiste entfernen? Die Daten bleiben auf dem Server."}));
    eval(app, "rail", menu_entry("Ja, entfernen") + ".click(); true");
    ASSERT_TRUE(wait_for(app, "rail", "document.querySelectorAll('#leiste .inst').length === 1"));
    EXPECT_EQ(eval(app, "rail", "[" + button(0) + ".getAttribute('aria-label'), " + button(0) + ".className]"),
              (nlohmann::json{"Zweite Wahl", "inst aktiv"}));
    // The view is destroyed, not merely hidden: the frame no longer knows its label.
    ASSERT_TRUE(wait_until([&] { return !app.get_webview("inst-" + first).has_value(); }));
    store = stored();
    ASSERT_EQ(store["instances"].size(), 1u) << store;
    EXPECT_EQ(store["active"], second);
    ASSERT_TRUE(wait_until([&] {
      auto inst = allocation(app, "inst-" + second);
      return inst.visible && inst.x == 68;
    }));

    // "+" again: the whole window is the form, with "Abbrechen" and the name field focused.
    eval(app, "rail", "document.querySelector('#leiste .plus').click(); true");
    ASSERT_TRUE(wait_for(app, "rail", kFullMode + " && !document.getElementById('abbruch').hidden"));
    ASSERT_TRUE(wait_for(app, "rail", "document.activeElement && document.activeElement.id === 'n'"));
    // In full mode the form takes the whole 1280-pixel width and the remaining page is hidden
    // behind it.
    ASSERT_TRUE(wait_until([&] {
      return allocation(app, "rail").width == 1280 && !allocation(app, "inst-" + second).visible;
    }));
  });
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  // A non-zero exit status prints what the application wrote as errors.
  EXPECT_EQ(run.status, 0) << run.errors;
}

TEST(AppRail, RefusedAddsShowTheirMessageAndKeepTheFields) {
  LoopbackServer eins({{"/", page("Eins")}});
  struct Case {
    std::string address;
    std::string message;
  };
  // Consecutive messages differ, so each one is seen arriving.
  const std::vector<Case> refused = {
      {"http://example.com", "Bitte eine Adresse mit https:// angeben."},
      {"   ", "Bitte eine Adresse eingeben."},
      {"https://", "Die Adresse ist nicht lesbar."},
      {"ftp://127.0.0.1/", "Bitte eine Adresse mit https:// angeben."},
  };
  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for(app, "rail", kFullMode));
    const std::string empty_store = store_file().value_or("");
    auto fields = [&] {
      return eval(app, "rail", "[document.getElementById('n').value, document.getElementById('a').value]");
    };
    for (const auto& c : refused) {
      SCOPED_TRACE(c.address);
      eval(app, "rail", submit("Name", c.address));
      ASSERT_TRUE(wait_for(app, "rail", "document.getElementById('fehler').textContent === " + js_string(c.message)));
      EXPECT_EQ(fields(), (nlohmann::json{"Name", c.address}));
      // Without any stored instance there is nowhere to go back to, so "Abbrechen" stays hidden.
      EXPECT_TRUE(eval(app, "rail", kFullMode + " && document.getElementById('abbruch').hidden") == true);
    }
    EXPECT_EQ(store_file(), empty_store);

    // A duplicate needs a stored instance; the full-mode draw of "+" empties the error line.
    eval(app, "rail", submit("", eins.url("/")));
    ASSERT_TRUE(wait_for(app, "rail", kBarMode));
    eval(app, "rail", "document.querySelector('#leiste .plus').click(); true");
    ASSERT_TRUE(wait_for(app, "rail", kFullMode));
    // The error left by the earlier refusals is gone once "+" draws the form again.
    EXPECT_EQ(eval(app, "rail", "document.getElementById('fehler').textContent"), "");
    const std::string one_instance = store_file().value_or("");
    // Same host and port as the stored instance but another path: the site, not the whole address,
    // makes it a duplicate.
    const std::string same_site = "http://127.0.0.1:" + std::to_string(eins.port()) + "/anderswo";
    eval(app, "rail", submit("Doppelt", same_site));
    ASSERT_TRUE(wait_for(app, "rail", "document.getElementById('fehler').textContent === "
                                      "'Diese Adresse gibt es schon in der Leiste.'"));
    EXPECT_EQ(fields(), (nlohmann::json{"Doppelt", same_site}));
    // Now that an instance exists, the form offers "Abbrechen" even after a refusal.
    EXPECT_TRUE(eval(app, "rail", kFullMode + " && !document.getElementById('abbruch').hidden") == true);
    EXPECT_EQ(store_file(), one_instance);
  });
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.status, 0) << run.errors;
}

}  // namespace
}  // namespace velmora::test
