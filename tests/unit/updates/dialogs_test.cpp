/*
 * Tests show_update_message and show_dialog_and_wait on the shell double: the title, level,
 * buttons and parent of what is shown, which button counts as consent, and the false answer when a
 * dialog cannot be shown or is refused. The last test blocks the answering callback until both
 * dialogs are open, so each caller must get the answer to its own dialog.
 */
#include "updates/dialogs.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "fixture.h"

namespace velmora::updates {
namespace {

using shell::MessageDialog;

// Starts from make_dialog, so the offer keeps its defaults, with the title and two buttons
// replaced.
shell::MessageDialog offer() {
  MessageDialog dialog = make_dialog("Version 0.5.0 ist da");
  dialog.title = "Neue Version von Velmora";
  dialog.buttons = {"Jetzt aktualisieren", "Später"};
  return dialog;
}

TEST(UpdateDialogs, NoteIsTitledVelmoraWithOneOkButtonOverMain) {
  for (DialogKind kind : {DialogKind::Info, DialogKind::Warning}) {
    auto shell = test::make_shell();
    show_update_message(shell->handle(), "Du hast die neueste Version (0.4.4).", kind);
    auto dialogs = shell->dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Velmora");
    EXPECT_EQ(dialogs[0].message, "Du hast die neueste Version (0.4.4).");
    EXPECT_EQ(dialogs[0].level,
              kind == DialogKind::Warning ? MessageDialog::Level::Warning : MessageDialog::Level::Info);
    EXPECT_TRUE(dialogs[0].buttons.empty());  // the service's own "OK"
    EXPECT_EQ(dialogs[0].parent, "main");
  }
}

// Only index 0 consents. The second button, dismissal (nullopt) and an index past the buttons all
// give false. For a note without buttons, 0 is the service's OK.
TEST(UpdateDialogs, OnlyTheFirstButtonConsents) {
  struct Case {
    const char* name;
    MessageDialog dialog;
    std::optional<std::size_t> choice;
    bool answer;
  } cases[] = {
      {"offer, first", offer(), 0, true},
      {"offer, second", offer(), 1, false},
      {"offer, dismissed", offer(), std::nullopt, false},
      {"offer, out of range", offer(), 7, false},
      {"note, OK", make_dialog("x"), 0, true},
      {"note, dismissed", make_dialog("x"), std::nullopt, false},
  };
  for (auto& c : cases) {
    auto shell = test::make_shell();
    shell->set_dialog_answer([&](const MessageDialog&) { return c.choice; });
    EXPECT_EQ(show_dialog_and_wait(shell->handle(), c.dialog), c.answer) << c.name;
  }
}

TEST(UpdateDialogs, WithoutMainTheDialogStandsAlone) {
  auto shell = test::make_shell(/*with_main=*/false);
  MessageDialog dialog = offer();
  dialog.parent = "somewhere";  // whatever the caller set, only "main" is ever the parent
  shell->set_dialog_answer([](const MessageDialog&) { return std::optional<std::size_t>(0); });
  EXPECT_TRUE(show_dialog_and_wait(shell->handle(), dialog));
  ASSERT_EQ(shell->dialogs().size(), 1u);
  // Without a "main" window the parent is cleared, not kept as the caller set it.
  EXPECT_EQ(shell->dialogs()[0].parent, std::nullopt);
  EXPECT_EQ(shell->dialogs()[0].buttons, (std::vector<std::string>{"Jetzt aktualisieren", "Später"}));
}

TEST(UpdateDialogs, NoAnswerWhenTheDialogCannotBeShown) {
  // The loop has ended: the task never reaches it, nothing is shown, the answer is false.
  auto ended = test::make_shell();
  ended->set_dialog_answer([](const MessageDialog&) { return std::optional<std::size_t>(0); });
  ended->end_loop();
  EXPECT_FALSE(show_dialog_and_wait(ended->handle(), offer()));
  EXPECT_TRUE(ended->dialogs().empty());

  // The dialog service refuses: its callback is dropped, and with it the sending end.
  auto refusing = test::make_shell();
  refusing->set_dialog_answer([](const MessageDialog&) { return std::optional<std::size_t>(0); });
  // Makes the double refuse the named service, so no answer is ever sent.
  refusing->fail("message_dialog");
  EXPECT_FALSE(show_dialog_and_wait(refusing->handle(), offer()));
}

TEST(UpdateDialogs, TwoCallersAtOnceEachGetTheirOwnAnswer) {
  auto shell = test::make_shell();
  // Both dialogs are open at the same time before either is answered; the first caller's
  // offer is declined, the second's accepted.
  std::mutex m;
  std::condition_variable cv;
  int open = 0;
  // Each callback counts itself open and waits until open is 2, so neither returns before both
  // dialogs are up; "A" gets index 1 (decline) and "B" gets index 0.
  shell->set_dialog_answer([&](const MessageDialog& d) -> std::optional<std::size_t> {
    std::unique_lock lock(m);
    ++open;
    cv.notify_all();
    cv.wait(lock, [&] { return open == 2; });
    return d.message == "A" ? 1 : 0;
  });
  // The starting values are the opposite of the expected results, so a result that was never
  // written fails.
  bool a = true, b = false;
  std::thread first([&] {
    MessageDialog d = offer();
    d.message = "A";
    a = show_dialog_and_wait(shell->handle(), d);
  });
  std::thread second([&] {
    MessageDialog d = offer();
    d.message = "B";
    b = show_dialog_and_wait(shell->handle(), d);
  });
  first.join();
  second.join();
  EXPECT_FALSE(a);
  EXPECT_TRUE(b);
}

}  // namespace
}  // namespace velmora::updates
