// Menu accelerators in GTK's notation.

#include "shell/gtk/accelerator.h"

#include <gtest/gtest.h>

namespace velmora::shell::gtk {
namespace {

// Both CmdOrCtrl and Ctrl become <Control>, and a Ctrl+Cmd pair still yields a single <Control>.
// Letter keys are lowercased, while punctuation such as + - [ ] becomes a GTK key name.
TEST(GtkAccelerator, TranslatesTheApplicationsNotation) {
  const std::pair<const char*, const char*> cases[] = {
      {"CmdOrCtrl+Shift+R", "<Control><Shift>r"},
      {"CmdOrCtrl+1", "<Control>1"},
      {"CmdOrCtrl+[", "<Control>bracketleft"},
      {"CmdOrCtrl+]", "<Control>bracketright"},
      {"CmdOrCtrl+Q", "<Control>q"},
      {"Alt+F4", "<Alt>F4"},
      {"CmdOrCtrl++", "<Control>plus"},
      {"CmdOrCtrl+-", "<Control>minus"},
      {"Ctrl+Cmd+N", "<Control>n"},
  };
  for (auto [input, expected] : cases) EXPECT_EQ(gtk_accelerator(input), std::string(expected)) << input;
}

TEST(GtkAccelerator, RefusesWhatGtkCouldNotBind) {
  // Expects nullopt for empty input, a missing key, an unknown modifier, a modifier alone, a
  // function key out of range, and a non-ASCII key.
  for (const char* input : {"", "CmdOrCtrl+", "Hyper+A", "CmdOrCtrl+Shift", "CmdOrCtrl+F99", "CmdOrCtrl+€"})
    EXPECT_EQ(gtk_accelerator(input), std::nullopt) << input;
}

}  // namespace
}  // namespace velmora::shell::gtk
