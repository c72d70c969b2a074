// Scrolling probe, the real application: frame::run with the GTK backend and the built-in
// configuration (tests/support/app_runner.h), with the one instance page given as its only,
// active instance. Driven as scroll_probe.h describes; started by bench_scroll.

#include <cstdio>
#include <iostream>
#include <string>

#include "app_runner.h"
#include "memory_probe.h"
#include "scroll_probe.h"
#include "screen.h"

using namespace velmora::test;
using namespace velmora::bench;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <instance page address>\n", argv[0]);
    return 2;
  }
  const std::string label = store_one_instance(argv[1]);
  auto run = run_app(
      [&](const velmora::shell::AppHandle& app) {
        if (!wait_for(app, "rail", buttons_shown(1), 60s)) throw ScriptError("the rail never showed its button");
        if (!wait_for(app, label, kPageDrawn, 60s)) throw ScriptError("the instance page never drew");
        // Drawn at its final size, once GTK has laid the window out.
        if (!wait_until([&] { return screen_area(app, label).width > 800; }, 60s))
          throw ScriptError("the instance page never got its size");
        const ScreenArea area = screen_area(app, label);
        const auto field = eval(app, label, kFieldCentre);
        std::printf("%s\n", ready_line(area.x, area.y, area.width, area.height, field[0].get<int>(),
                                       field[1].get<int>()).c_str());
        std::fflush(stdout);
        for (std::string command; std::getline(std::cin, command);) {
          if (command == "focused")
            std::printf("focused %d\n", wait_for(app, label, kFieldFocused, 20s) ? 1 : 0);
          else if (command == "offset")
            std::printf("offset %.0f\n", eval(app, label, kScrollOffset).get<double>());
          else if (command == "top")
            std::printf("top %d\n", wait_for(app, label, kToTop, 20s) ? 1 : 0);
          std::fflush(stdout);
        }
      },
      std::chrono::seconds(900));
  if (!run.failure.empty() || run.timed_out) {
    std::fprintf(stderr, "scrolling probe failed: %s%s\n", run.failure.c_str(), run.timed_out ? " (timed out)" : "");
    return 1;
  }
  return 0;
}
