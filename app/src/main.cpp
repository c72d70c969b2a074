/*
 * Runs the frame on the GTK backend with a context built from embedded assets; after the event
 * loop it restarts into an installed update when asked, and on failure shows a note and returns
 * RESTART_FAILED_STATUS, otherwise the runtime's exit code.
 */
#include <iostream>

#include "config/frame_context.h"
#include "frame/startup.h"
#include "shell/gtk/backend.h"
#include "updates/check.h"

int main() {
  using namespace velmora;
  return frame::run(
      {
          .backend = shell::gtk::backend(),
          .make_context = [] { return config::build_frame_context(config::embedded_assets()); },
          .after_loop =
              [](const shell::AppHandle& app) {
                if (shell::gtk::restart_if_requested(*app.runtime())) {
                  // The update is in place, but this process could not become the new version.
                  shell::gtk::show_message_after_loop(updates::restart_failed_note());
                  return updates::RESTART_FAILED_STATUS;
                }
                return shell::gtk::exit_code(*app.runtime());
              },
      },
      std::cerr);
}
