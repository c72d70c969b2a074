// The application menu in the real program: its model as GTK holds it, and its shortcuts
// pressed on the X keyboard (xdotool) in the main window, in another top-level window of the
// application and across the clipboard.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <memory>

#include "app_runner.h"
#include "frame/store.h"
#include "loopback_server.h"

namespace velmora::test {
namespace {

std::string page(const std::string& title, const std::string& body = "") {
  return "<!doctype html><title>" + title + "</title><p>" + title + "</p>" + body;
}

// Writes the store the application will load, one instance per server, the first active.
std::vector<std::string> store_with(const std::vector<const LoopbackServer*>& servers) {
  frame::Store store;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    std::string id = "i0000000" + std::to_string(i + 1);
    store.instances.push_back({id, "Instanz" + std::to_string(i + 1), servers[i]->url("/")});
  }
  store.active = store.instances.front().id;
  std::filesystem::create_directories(config_dir());
  frame::save_store(config_dir(), store);
  std::vector<std::string> ids;
  for (const auto& i : store.instances) ids.push_back(i.id);
  return ids;
}

std::string stored_active() {
  auto text = store_file();
  if (!text) return {};
  return nlohmann::json::parse(*text).value("active", "");
}

std::size_t count_of(const std::vector<std::string>& items, const std::string& item) {
  return std::size_t(std::count(items.begin(), items.end(), item));
}

// Runs f on the main thread (through the rail's web view) and waits for it.
void on_main(const shell::AppHandle& app, std::function<void(GtkApplication*, GtkWindow* main)> f) {
  with_view(app, "rail", [f = std::move(f)](void* native) {
    GtkWindow* main = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(native)));
    f(gtk_window_get_application(main), main);
  });
}

// The X window of the top-level window with this exact title.
std::string x_window(const std::string& title) {
  std::string out = run_command("xdotool search --sync --name '^" + title + "$' 2>/dev/null");
  return out.substr(0, out.find('\n'));
}

// Without a window manager nothing moves the keyboard focus; the test gives it to the window.
void focus(const std::string& title) {
  const std::string id = x_window(title);
  ASSERT_FALSE(id.empty()) << "no window " << title;
  run_command("xdotool windowfocus --sync " + id);
}

void press(const std::string& keys) { run_command("xdotool key --delay 20 " + keys); }

// GTK's keyboard focus inside the main window goes to this web view.
void focus_webview(const shell::AppHandle& app, const std::string& label) {
  with_view(app, label, [](void* native) { gtk_widget_grab_focus(GTK_WIDGET(native)); });
}

// The menu bar as the user reads it: submenu titles, item labels with their shown
// accelerators, and "--" between sections.
std::string describe(GMenuModel* model, int depth = 0) {
  std::string out;
  const int n = g_menu_model_get_n_items(model);
  for (int i = 0; i < n; ++i) {
    if (GMenuModel* section = g_menu_model_get_item_link(model, i, G_MENU_LINK_SECTION)) {
      if (i > 0) out += std::string(std::size_t(depth) * 2, ' ') + "--\n";
      out += describe(section, depth);
      g_object_unref(section);
      continue;
    }
    gchar* label = nullptr;
    gchar* accel = nullptr;
    g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
    g_menu_model_get_item_attribute(model, i, "accel", "s", &accel);
    out += std::string(std::size_t(depth) * 2, ' ') + (label ? label : "?");
    if (accel) out += std::string(" [") + accel + "]";
    out += "\n";
    g_free(label);
    g_free(accel);
    if (GMenuModel* sub = g_menu_model_get_item_link(model, i, G_MENU_LINK_SUBMENU)) {
      out += describe(sub, depth + 1);
      g_object_unref(sub);
    }
  }
  return out;
}

TEST(AppMenu, TheMenuBarAsGtkHoldsIt) {
  auto run = run_app([](const shell::AppHandle& app) {
    std::string model;
    std::vector<std::string> bound;
    on_main(app, [&](GtkApplication* gtk_app, GtkWindow* main) {
      model = describe(gtk_application_get_menubar(gtk_app));
      // The shortcuts that GTK itself answers, whatever window is in front.
      gchar** actions = gtk_application_list_action_descriptions(gtk_app);
      for (gchar** a = actions; *a != nullptr; ++a) {
        gchar** accels = gtk_application_get_accels_for_action(gtk_app, *a);
        for (gchar** k = accels; *k != nullptr; ++k) bound.push_back(std::string(*a) + " " + *k);
        g_strfreev(accels);
      }
      g_strfreev(actions);
      EXPECT_TRUE(gtk_application_window_get_show_menubar(GTK_APPLICATION_WINDOW(main)));
    });
    EXPECT_EQ(model,
              "Velmora\n"
              "  Instanz hinzufügen …\n"
              "  Nach Updates suchen …\n"
              "  --\n"
              "  Quit Velmora [<Control>q]\n"
              "Instanzen\n"
              "  Instanz 1 [<Control>1]\n  Instanz 2 [<Control>2]\n  Instanz 3 [<Control>3]\n"
              "  Instanz 4 [<Control>4]\n  Instanz 5 [<Control>5]\n  Instanz 6 [<Control>6]\n"
              "  Instanz 7 [<Control>7]\n  Instanz 8 [<Control>8]\n  Instanz 9 [<Control>9]\n"
              "Ansicht\n"
              "  Zurück [<Control>bracketleft]\n"
              "  Neu laden [<Control>r]\n"
              "Bearbeiten\n"
              "  Undo [<Control>z]\n"
              "  Redo [<Control><Shift>z]\n"
              "  --\n"
              "  Cu_t [<Control>x]\n"
              "  _Copy [<Control>c]\n"
              "  _Paste [<Control>v]\n"
              "  Select _All [<Control>a]\n");
    std::sort(bound.begin(), bound.end());
    // The editing keys are not among them: they go to the focused widget first.
    std::vector<std::string> expected = {"app.menu::neu-laden <Primary>r", "app.menu::zurueck <Primary>bracketleft",
                                         "app.predefined::quit <Primary>q"};
    for (int n = 1; n <= 9; ++n)
      expected.push_back("app.menu::inst-nr-" + std::to_string(n) + " <Primary>" + std::to_string(n));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(bound, expected);
  });
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.status, 0) << run.errors;
}

TEST(AppMenu, NumberKeysShowTheNthInstanceAndIgnoreMissingOnes) {
  LoopbackServer a({{"/", page("A")}}), b({{"/", page("B")}}), c({{"/", page("C")}});
  const auto ids = store_with({&a, &b, &c});
  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for(app, "inst-" + ids[0], "document.title === 'A'"));
    focus("Velmora");

    press("ctrl+2");
    ASSERT_TRUE(wait_until([&] { return stored_active() == ids[1]; })) << store_file().value_or("");
    ASSERT_TRUE(wait_for(app, "inst-" + ids[1], "document.title === 'B'"));
    ASSERT_TRUE(wait_until([&] {
      auto shown = allocation(app, "inst-" + ids[1]);
      return shown.visible && shown.x == 68 && !allocation(app, "inst-" + ids[0]).visible;
    }));

    // While the rail covers the window.
    eval_async(app, "rail", "await __VELMORA__.core.invoke('set_expanded', {expanded: true}); return true;");
    ASSERT_TRUE(wait_until([&] { return allocation(app, "rail").width == 1280; }));
    press("ctrl+3");
    ASSERT_TRUE(wait_until([&] { return stored_active() == ids[2]; }));
    ASSERT_TRUE(wait_until([&] { return allocation(app, "rail").width == 68; }));
    ASSERT_TRUE(wait_for(app, "inst-" + ids[2], "document.title === 'C'"));

    // Ctrl+5 with three instances: no switch and no refresh. The reload pressed after it
    // shows that the key was handled by then.
    eval_async(app, "rail",
               "window.views = 0; await __VELMORA__.event.listen('view', () => { window.views++; }); return true;");
    const auto loads = count_of(c.requests(), "/");
    press("ctrl+5 ctrl+r");
    ASSERT_TRUE(wait_until([&] { return count_of(c.requests(), "/") == loads + 1; }));
    EXPECT_EQ(eval(app, "rail", "window.views"), 0);
    EXPECT_EQ(stored_active(), ids[2]);
    EXPECT_EQ(count_of(a.requests(), "/"), 1u);
    EXPECT_EQ(count_of(b.requests(), "/"), 1u);
  });
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.status, 0) << run.errors;
}

TEST(AppMenu, BackAndReloadActOnTheActiveInstanceAlsoFromAnotherWindow) {
  LoopbackServer site({{"/", page("Start")}, {"/zwei", page("Zwei")}, {"/fenster", page("Fenster")}});
  const auto ids = store_with({&site});
  const std::string inst = "inst-" + ids[0];
  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for(app, inst, "document.title === 'Start'"));
    eval(app, inst, "location.href = '/zwei'; true");
    ASSERT_TRUE(wait_for(app, inst, "document.title === 'Zwei' && document.readyState === 'complete'"));
    focus("Velmora");

    press("ctrl+bracketleft");
    ASSERT_TRUE(wait_for(app, inst, "location.pathname === '/' && document.title === 'Start'"));

    eval(app, inst, "window.marke = 1; true");
    const auto loads = count_of(site.requests(), "/");
    press("ctrl+r");
    ASSERT_TRUE(wait_until([&] { return count_of(site.requests(), "/") == loads + 1; }));
    ASSERT_TRUE(wait_for(app, inst, "document.readyState === 'complete' && window.marke === undefined"));

    // Another top-level window of the application in front: its page stays, main's reloads.
    shell::WebviewWindowOptions other;
    other.webview.label = "viewer-0";
    other.webview.url = shell::WebviewUrl::external(site.url("/fenster"));
    other.title = "Anderes Fenster";
    other.inner_size = {400, 300};
    ASSERT_TRUE(app.build_webview_window(other).ok());
    ASSERT_TRUE(wait_for(app, "viewer-0", "document.title === 'Fenster'"));
    focus("Anderes Fenster");
    press("ctrl+r");
    ASSERT_TRUE(wait_until([&] { return count_of(site.requests(), "/") == loads + 2; }));
    EXPECT_EQ(count_of(site.requests(), "/fenster"), 1u);
    EXPECT_EQ(stored_active(), ids[0]);
  });
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.status, 0) << run.errors;
}

// A GTK entry of the application's own, in a dialog over "main".
struct EntryDialog {
  GtkWidget* dialog = nullptr;
  GtkWidget* entry = nullptr;
};

TEST(AppMenu, CopyAndPasteBetweenAPageFieldAndAGtkEntry) {
  LoopbackServer site({{"/", page("Felder", "<input id=a value='Aus der Seite'><input id=b>")}});
  const auto ids = store_with({&site});
  const std::string inst = "inst-" + ids[0];
  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for(app, inst, "document.title === 'Felder' && document.readyState === 'complete'"));
    focus("Velmora");
    focus_webview(app, inst);
    eval(app, inst, "document.getElementById('a').focus(); true");
    // Select All through the menu's action, as a mouse choice would send it.
    on_main(app, [](GtkApplication* gtk_app, GtkWindow*) {
      g_action_group_activate_action(G_ACTION_GROUP(gtk_app), "predefined", g_variant_new_string("select-all"));
    });
    ASSERT_TRUE(wait_for(app, inst, "(() => { const a = document.getElementById('a'); "
                                    "return a.selectionStart === 0 && a.selectionEnd === a.value.length; })()"));
    press("ctrl+c");

    auto entry = std::make_shared<EntryDialog>();
    on_main(app, [entry](GtkApplication*, GtkWindow* main) {
      entry->dialog = gtk_dialog_new_with_buttons("Eingabe", main, GTK_DIALOG_MODAL, "OK", GTK_RESPONSE_OK, nullptr);
      entry->entry = gtk_entry_new();
      gtk_entry_set_text(GTK_ENTRY(entry->entry), "Vorgabe");
      gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(entry->dialog))), entry->entry);
      gtk_widget_show_all(entry->dialog);
      gtk_widget_grab_focus(entry->entry);
    });
    auto entry_text = [&] {
      auto text = std::make_shared<std::string>();
      on_main(app, [entry, text](GtkApplication*, GtkWindow*) { *text = gtk_entry_get_text(GTK_ENTRY(entry->entry)); });
      return *text;
    };
    focus("Eingabe");
    press("ctrl+a ctrl+v");
    ASSERT_TRUE(wait_until([&] { return entry_text() == "Aus der Seite"; })) << entry_text();
    run_command("xdotool type --delay 20 ' und mehr'");
    press("ctrl+a ctrl+c");
    ASSERT_TRUE(wait_until([&] { return entry_text() == "Aus der Seite und mehr"; })) << entry_text();
    on_main(app, [entry](GtkApplication*, GtkWindow*) { gtk_widget_destroy(entry->dialog); });

    focus("Velmora");
    focus_webview(app, inst);
    eval(app, inst, "document.getElementById('b').focus(); true");
    press("ctrl+v");
    ASSERT_TRUE(wait_for(app, inst, "document.getElementById('b').value === 'Aus der Seite und mehr'"))
        << eval(app, inst, "document.getElementById('b').value");
    // WebKit leaves undo and redo keys to the menu, which acts on the focused page.
    press("ctrl+z");
    ASSERT_TRUE(wait_for(app, inst, "document.getElementById('b').value === ''"))
        << eval(app, inst, "document.getElementById('b').value");
    press("ctrl+shift+z");
    ASSERT_TRUE(wait_for(app, inst, "document.getElementById('b').value === 'Aus der Seite und mehr'"))
        << eval(app, inst, "document.getElementById('b').value");

    // A page that handles the key itself keeps it: the menu does not undo behind its back.
    eval(app, inst, R"JS(window.keys = 0; document.addEventListener('keydown', (e) => {
      if (e.ctrlKey && e.key === 'z') { window.keys++; e.preventDefault(); } }); true)JS");
    eval(app, inst, "document.getElementById('b').setSelectionRange(0, 0); true");
    // Select All after it: once its selection shows, the engine has long answered the undo key.
    press("ctrl+z ctrl+a");
    ASSERT_TRUE(wait_for(app, inst, "window.keys === 1 && document.getElementById('b').selectionEnd === 22"));
    EXPECT_EQ(eval(app, inst, "document.getElementById('b').value"), "Aus der Seite und mehr");
  });
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.status, 0) << run.errors;
}

}  // namespace
}  // namespace velmora::test
