#include <iostream>

#include "config/frame_context.h"
#include "frame/startup.h"
#include "shell/gtk/backend.h"

int main() {
  using namespace velmora;
  return frame::run(
      {
          .backend = shell::gtk::backend(),
          .make_context = [] { return config::build_frame_context(config::embedded_assets()); },
          .after_loop =
              [](const shell::AppHandle& app) {
                shell::gtk::restart_if_requested(*app.runtime());
                return shell::gtk::exit_code(*app.runtime());
              },
      },
      std::cerr);
}
