// The update dialogs in a real GTK loop: each one is a message dialog on "main", the calling
// thread waits while the loop runs on, and the keys a user presses give the answers.

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "harness.h"
#include "updates/dialogs.h"

namespace velmora::shell::test {
namespace {

using updates::DialogKind;

// What a shown dialog looks like, read on the main thread.
struct Shown {
  std::string title;
  std::string text;
  std::string secondary;
  GtkMessageType type = GTK_MESSAGE_OTHER;
  std::vector<std::string> buttons;
  std::string parent_title;  // empty: free-standing
  bool modal = false;
  bool parent_takes_input = true;  // the content of the window it sits on
  bool grabbed = false;            // a modal grab holds the application's input
  bool first_is_default = false;
};

std::vector<GtkWidget*> open_dialogs() {
  std::vector<GtkWidget*> out;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l != nullptr; l = l->next)
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) out.push_back(GTK_WIDGET(l->data));
  g_list_free(toplevels);
  return out;
}

Shown describe(GtkWidget* widget) {
  Shown s;
  GtkWindow* window = GTK_WINDOW(widget);
  s.title = gtk_window_get_title(window) ? gtk_window_get_title(window) : "";
  gchar* text = nullptr;
  gchar* secondary = nullptr;
  g_object_get(widget, "text", &text, "secondary-text", &secondary, "message-type", &s.type, nullptr);
  s.text = text ? text : "";
  s.secondary = secondary ? secondary : "";
  g_free(text);
  g_free(secondary);
  for (int i = 0;; ++i) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), i);
    if (button == nullptr) break;
    s.buttons.push_back(gtk_button_get_label(GTK_BUTTON(button)));
    if (i == 0) s.first_is_default = gtk_window_get_default_widget(window) == button;
  }
  if (GtkWindow* parent = gtk_window_get_transient_for(window)) {
    s.parent_title = gtk_window_get_title(parent);
    s.parent_takes_input = gtk_widget_is_sensitive(gtk_bin_get_child(GTK_BIN(parent)));
  }
  s.modal = gtk_window_get_modal(window);
  s.grabbed = gtk_grab_get_current() != nullptr;
  return s;
}

// Runs f on the main thread and waits for its value.
template <class F>
auto on_main(const AppHandle& app, F f) -> decltype(f()) {
  auto done = std::make_shared<std::promise<decltype(f())>>();
  auto answer = done->get_future();
  if (!app.run_on_main_thread([done, f] { done->set_value(f()); })) throw std::runtime_error("loop gone");
  return answer.get();
}

// Waits until `count` dialogs are open and describes them (in no particular order).
std::vector<Shown> wait_for_dialogs(const AppHandle& app, std::size_t count) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    auto shown = on_main(app, [] {
      std::vector<Shown> out;
      for (GtkWidget* w : open_dialogs()) out.push_back(describe(w));
      return out;
    });
    if (shown.size() >= count) return shown;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

// A key as a user presses it, into the dialog with this title, until the dialog has answered.
void press(const std::string& title, const std::string& key, const std::future<bool>& answered) {
  press_until_answered("--name '^" + title + "$'", key, [&answered] {
    return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
}

MessageDialog offer(const std::string& message = "Version 0.5.0 ist da (du hast 0.4.4). Jetzt aktualisieren? "
                                                 "Die App startet danach neu.") {
  MessageDialog dialog = updates::make_dialog(message);
  dialog.title = "Neue Version von Velmora";
  dialog.buttons = {"Jetzt aktualisieren", "Später"};
  return dialog;
}

Result<void> build_main(const AppHandle& app) {
  auto main = app.build_window({"main", "Velmora Main", {600, 400}, std::nullopt});
  if (!main) return main.error();
  return {};
}

// Whether the content of the window `label` takes input.
bool takes_input(const AppHandle& app, const std::string& label) {
  return on_main(app, [&] {
    GList* toplevels = gtk_window_list_toplevels();
    bool sensitive = false;
    for (GList* l = toplevels; l != nullptr; l = l->next)
      if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), label.c_str()) == 0)
        sensitive = gtk_widget_is_sensitive(gtk_bin_get_child(GTK_BIN(l->data)));
    g_list_free(toplevels);
    return sensitive;
  });
}

TEST(GtkUpdateDialogs, OfferSitsOnMainAndReturnChoosesTheFirstButton) {
  Harness h;
  std::future<bool> answer;
  std::thread driver;
  std::vector<Shown> shown;
  bool loop_ran_meanwhile = false, other_window_works = false, main_works_again = false;
  h.setup = [&](const AppHandle& app) -> Result<void> {
    if (auto built = build_main(app); !built) return built;
    if (auto other = app.build_window({"other", "Other", {300, 200}, std::nullopt}); !other) return other.error();
    driver = std::thread([&, app] {
      answer = std::async(std::launch::async, [app] { return updates::show_dialog_and_wait(app, offer()); });
      shown = wait_for_dialogs(app, 1);
      // The loop keeps serving other work while the caller waits, and other windows, such as a
      // viewer, go on taking input.
      loop_ran_meanwhile = on_main(app, [] { return true; });
      other_window_works = takes_input(app, "Other");
      EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
      if (!shown.empty()) press("Neue Version von Velmora", "Return", answer);
      answer.wait();
      main_works_again = takes_input(app, "Velmora Main");
      app.exit(0);
    });
    return {};
  };
  ASSERT_TRUE(h.run().ok());
  driver.join();
  ASSERT_FALSE(h.timed_out());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Neue Version von Velmora");
  EXPECT_EQ(shown[0].text, "Neue Version von Velmora");
  EXPECT_EQ(shown[0].secondary,
            "Version 0.5.0 ist da (du hast 0.4.4). Jetzt aktualisieren? Die App startet danach neu.");
  EXPECT_EQ(shown[0].type, GTK_MESSAGE_INFO);
  EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"Jetzt aktualisieren", "Später"}));
  EXPECT_TRUE(shown[0].first_is_default);
  EXPECT_EQ(shown[0].parent_title, "Velmora Main");
  // Like a sheet: main waits for the answer, the rest of the application does not.
  EXPECT_FALSE(shown[0].parent_takes_input);
  EXPECT_FALSE(shown[0].modal);
  EXPECT_FALSE(shown[0].grabbed);
  EXPECT_TRUE(other_window_works);
  EXPECT_TRUE(main_works_again);
  EXPECT_TRUE(loop_ran_meanwhile);
  EXPECT_TRUE(answer.get());
}

TEST(GtkUpdateDialogs, EscapeDeclinesAndANoteStandsAloneWithoutMain) {
  Harness h;
  std::thread driver;
  std::vector<Shown> note, declined;
  bool offer_answer = true;
  bool note_returned = false;
  h.setup = [&](const AppHandle& app) -> Result<void> {
    // An unrelated window keeps the loop alive; there is no "main".
    if (auto other = app.build_window({"other", "Other", {300, 200}, std::nullopt}); !other) return other.error();
    driver = std::thread([&, app] {
      auto noted = std::async(std::launch::async, [app] {
        updates::show_update_message(app, "Das Update ging nicht: \"kaputt\"\nZeile 2 \xff", DialogKind::Warning);
        return true;
      });
      note = wait_for_dialogs(app, 1);
      if (!note.empty()) press("Velmora", "Return", noted);
      note_returned = noted.get();

      auto offered = std::async(std::launch::async, [app] { return updates::show_dialog_and_wait(app, offer()); });
      declined = wait_for_dialogs(app, 1);
      if (!declined.empty()) press("Neue Version von Velmora", "Escape", offered);
      offer_answer = offered.get();
      app.exit(0);
    });
    return {};
  };
  ASSERT_TRUE(h.run().ok());
  driver.join();
  ASSERT_FALSE(h.timed_out());
  ASSERT_EQ(note.size(), 1u);
  EXPECT_EQ(note[0].text, "Velmora");
  // Shown as it is, only bytes that are not UTF-8 become U+FFFD.
  EXPECT_EQ(note[0].secondary, "Das Update ging nicht: \"kaputt\"\nZeile 2 \xEF\xBF\xBD");
  EXPECT_EQ(note[0].type, GTK_MESSAGE_WARNING);
  EXPECT_EQ(note[0].buttons, std::vector<std::string>{"OK"});
  EXPECT_EQ(note[0].parent_title, "");
  EXPECT_TRUE(note_returned);
  ASSERT_EQ(declined.size(), 1u);
  EXPECT_EQ(declined[0].parent_title, "");
  EXPECT_FALSE(offer_answer);
}

TEST(GtkUpdateDialogs, TwoDialogsAtOnceAnswerTheirOwnCallers) {
  Harness h;
  std::thread driver;
  bool a = false, b = true, main_waits_for_the_second = false, main_works_again = false;
  std::size_t shown = 0;
  h.setup = [&](const AppHandle& app) -> Result<void> {
    if (auto built = build_main(app); !built) return built;
    driver = std::thread([&, app] {
      auto first = std::async(std::launch::async, [app] { return updates::show_dialog_and_wait(app, offer("A")); });
      auto second = std::async(std::launch::async, [app] { return updates::show_dialog_and_wait(app, offer("B")); });
      shown = wait_for_dialogs(app, 2).size();
      // "A" gets its first button, "B" its second, each through its own dialog. Main takes input
      // again only once both have been answered.
      auto answer = [&](const std::string& which) {
        on_main(app, [&] {
          for (GtkWidget* w : open_dialogs()) {
            Shown s = describe(w);
            if (s.secondary == which)
              gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(w), which == "A" ? 0 : 1)));
          }
          return true;
        });
      };
      answer("A");
      a = first.get();
      main_waits_for_the_second = !takes_input(app, "Velmora Main");
      answer("B");
      b = second.get();
      main_works_again = takes_input(app, "Velmora Main");
      app.exit(0);
    });
    return {};
  };
  ASSERT_TRUE(h.run().ok());
  driver.join();
  ASSERT_FALSE(h.timed_out());
  EXPECT_EQ(shown, 2u);
  EXPECT_TRUE(a);
  EXPECT_FALSE(b);
  EXPECT_TRUE(main_waits_for_the_second);
  EXPECT_TRUE(main_works_again);
}

TEST(GtkUpdateDialogs, AfterTheLoopEndedNothingIsShown) {
  Harness h;
  h.setup = [&](const AppHandle& app) -> Result<void> {
    if (auto built = build_main(app); !built) return built;
    app.exit(0);
    return {};
  };
  ASSERT_TRUE(h.run().ok());
  AppHandle app = h.handle();
  auto answer = std::async(std::launch::async, [app] { return updates::show_dialog_and_wait(app, offer()); });
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_FALSE(answer.get());
  EXPECT_TRUE(open_dialogs().empty());
}

}  // namespace
}  // namespace velmora::shell::test
