// The restart after an installed update, in a real GTK loop: the loop ends by its normal exit
// path (the windows go), and the executable then replaces the process with a new start of
// itself. The test runs twice in one process: the first start asks for the restart, the second
// checks what the first noted.

#include <gtk/gtk.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "updates/check.h"

namespace velmora::shell::test {
namespace {

constexpr const char* kNote = "VELMORA_TEST_RESTART_NOTE";

TEST(GtkRestart, LeavesTheLoopThenStartsTheExecutableAgainInPlace) {
  if (const char* note = std::getenv(kNote)) {
    // The second start: the same process, after a normal end of the first start's loop.
    std::ifstream in(note);
    std::string pid, ended, windows;
    in >> pid >> ended >> windows;
    EXPECT_EQ(pid, std::to_string(::getpid()));
    EXPECT_EQ(ended, "loop-ended-ok");
    EXPECT_EQ(windows, "no-windows");
    ::unlink(note);
    return;
  }

  std::string note = (std::filesystem::temp_directory_path() / "velmora-restart-XXXXXX").string();
  int fd = ::mkstemp(note.data());
  ASSERT_GE(fd, 0);
  ::close(fd);

  Harness h;
  std::thread asker;
  h.setup = [&](const AppHandle& app) -> Result<void> {
    if (auto main = app.build_window({"main", "Velmora", {400, 300}, std::nullopt}); !main) return main.error();
    // As after an installation: from an update thread, while the loop runs.
    asker = std::thread([app] { app.restart(); });
    return {};
  };
  auto ran = h.run();
  asker.join();
  ASSERT_FALSE(h.timed_out());
  ASSERT_TRUE(ran.ok());
  AppHandle app = h.handle();
  {
    std::ofstream out(note);
    out << ::getpid() << " loop-ended-ok " << (app.get_window("main") ? "main-left" : "no-windows") << "\n";
  }
  ::setenv(kNote, note.c_str(), 1);
  gtk::restart_if_requested(*app.runtime());
  ::unlink(note.c_str());
  ADD_FAILURE() << "the restart did not replace the process";
}

// When the new start fails, the program tells the user after its loop has ended, with no
// window of its own left: the note stands alone until it is answered.
TEST(GtkRestart, AfterTheLoopTheNoteOfAFailedRestartWaitsForItsAnswer) {
  Harness h;
  std::thread ender;
  h.setup = [&](const AppHandle& app) -> Result<void> {
    if (auto main = app.build_window({"main", "Velmora Main", {400, 300}, std::nullopt}); !main) return main.error();
    ender = std::thread([app] { app.exit(0); });  // as the restart ends it, from another thread
    return {};
  };
  auto ran = h.run();
  ender.join();
  ASSERT_FALSE(h.timed_out());
  ASSERT_TRUE(ran.ok());

  // Read on this thread while the note's own loop runs it; answered by a key, as a user would.
  struct Seen {
    std::string title, text, secondary;
    GtkMessageType type = GTK_MESSAGE_OTHER;
    std::vector<std::string> buttons;
    int other_windows = 0;
    bool done = false;
  } seen;
  guint poll = g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* seen = static_cast<Seen*>(data);
        GList* toplevels = gtk_window_list_toplevels();
        GtkWidget* note = nullptr;
        int others = 0;
        for (GList* l = toplevels; l != nullptr; l = l->next) {
          if (!gtk_widget_get_mapped(GTK_WIDGET(l->data))) continue;
          if (GTK_IS_MESSAGE_DIALOG(l->data))
            note = GTK_WIDGET(l->data);
          else
            ++others;
        }
        g_list_free(toplevels);
        if (note == nullptr) return G_SOURCE_CONTINUE;
        gchar* text = nullptr;
        gchar* secondary = nullptr;
        g_object_get(note, "text", &text, "secondary-text", &secondary, "message-type", &seen->type, nullptr);
        seen->title = gtk_window_get_title(GTK_WINDOW(note));
        seen->text = text ? text : "";
        seen->secondary = secondary ? secondary : "";
        g_free(text);
        g_free(secondary);
        for (int i = 0; GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(note), i); ++i)
          seen->buttons.push_back(gtk_button_get_label(GTK_BUTTON(button)));
        seen->other_windows = others;
        seen->done = true;
        return G_SOURCE_REMOVE;
      },
      &seen);
  // The user answers the note with Return.
  std::atomic<bool> answered = false;
  std::thread user([&answered] {
    press_until_answered("--onlyvisible --name '^Velmora$'", "Return", [&answered] { return answered.load(); });
  });
  gtk::show_message_after_loop(updates::restart_failed_note());
  answered = true;
  user.join();
  if (!seen.done) g_source_remove(poll);
  ASSERT_TRUE(seen.done) << "the note was never seen";
  EXPECT_EQ(seen.title, "Velmora");
  EXPECT_EQ(seen.text, "Velmora");
  EXPECT_EQ(seen.secondary,
            "Die neue Version ist installiert, aber Velmora konnte sich nicht neu starten. Bitte starte Velmora selbst "
            "wieder.");
  EXPECT_EQ(seen.type, GTK_MESSAGE_WARNING);
  EXPECT_EQ(seen.buttons, std::vector<std::string>{"OK"});
  EXPECT_EQ(seen.other_windows, 0);
  EXPECT_NE(updates::RESTART_FAILED_STATUS, 0);
}

}  // namespace
}  // namespace velmora::shell::test
