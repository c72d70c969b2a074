#include "updates/dialogs.h"

#include <future>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velmora::updates {

namespace {

constexpr const char* kProductName = "Velmora";
constexpr const char* kMainWindow = "main";

}  // namespace

shell::MessageDialog make_dialog(std::string message) {
  shell::MessageDialog dialog;
  dialog.title = kProductName;
  dialog.message = std::move(message);
  dialog.level = shell::MessageDialog::Level::Info;
  return dialog;
}

void set_kind(shell::MessageDialog& dialog, DialogKind kind) {
  dialog.level = kind == DialogKind::Warning ? shell::MessageDialog::Level::Warning : shell::MessageDialog::Level::Info;
}

void show_update_message(const shell::AppHandle& app, const std::string& message, DialogKind kind) {
  shell::MessageDialog dialog = make_dialog(message);
  set_kind(dialog, kind);
  (void)show_dialog_and_wait(app, std::move(dialog));  // a note has nothing to decide
}

bool show_dialog_and_wait(const shell::AppHandle& app, shell::MessageDialog dialog) {
  dialog.parent.reset();
  if (app.get_window(kMainWindow)) dialog.parent = kMainWindow;

  // A one-shot channel: the promise is the sending end. It lives in the main-thread task and
  // then in the dialog's callback; when both are gone without an answer, the receiver learns
  // so from the broken promise instead of waiting forever.
  auto sender = std::make_shared<std::promise<bool>>();
  std::future<bool> receiver = sender->get_future();

  // The first custom label consents; without custom buttons the service's single "OK" does.
  std::optional<std::string> consent;
  if (!dialog.buttons.empty()) consent = dialog.buttons.front();

  auto task = [app, dialog = std::move(dialog), consent, sender = std::move(sender)]() mutable {
    std::vector<std::string> labels = dialog.buttons;
    auto on_choice = [sender, consent, labels = std::move(labels)](std::optional<std::size_t> button) {
      bool yes = false;
      if (button) yes = consent ? (*button < labels.size() && labels[*button] == *consent) : *button == 0;
      sender->set_value(yes);
    };
    // A dialog that cannot be shown drops its callback, and with it this sending end.
    (void)app.show_message_dialog(std::move(dialog), std::move(on_choice));
    sender.reset();
  };
  // When the loop has ended the task is dropped unrun, and the answer is false.
  (void)app.run_on_main_thread(std::move(task));

  try {
    return receiver.get();
  } catch (const std::future_error&) {
    return false;  // the sending end went without an answer
  }
}

}  // namespace velmora::updates
