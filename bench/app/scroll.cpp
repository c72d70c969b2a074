// Scrolling and typing as the user feels them, whole programs: real X input through XTEST to
// each probe's page, and every screen update seen as an X DAMAGE event on the root window.
//
//   bench_scroll [--rounds R] [--clicks C] [--gap-ms G] [--keys K] [--reference <name>]
//                [--trace] <name>=<probe command>...
// Serves the instance page (instance_page.h) on loopback. Each round starts every probe in
// turn (each round with another one first), with a fresh profile, waits until it shows the
// page (scroll_probe.h), and then
//   - scrolls: the pointer rests on the page, C wheel-down clicks G ms apart (default 40 and
//     50). Updates closer than 4 ms are merged into one. "updates/s" counts the updates from
//     the first click to the last update; "settle" is how long the page still moves after the
//     last click;
//   - types: clicks into the page's text field, then K key presses (default 20), each once the
//     screen has been still for 250 ms; "key" is the median time from a press to the first
//     screen update after it.
// The cursor does not blink (each profile's GTK settings), so that only the input draws.
// Medians over the rounds, and their ratio to the reference side (default "bare"). --trace
// prints every damage rectangle of each scroll on the error stream.
// Run under a display of its own (bench/run-gtk-benchmarks does that).

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "instance_page.h"
#include "loopback_server.h"
#include "probe_process.h"

namespace {

using namespace velmora::bench;
using Clock = std::chrono::steady_clock;

constexpr double kMergeMs = 4;

double now_ms() {
  return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

// The screen as the X server draws it: the times at which damage was reported on the root
// window, which covers every window on it.
class ScreenWatch {
 public:
  bool open() {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return false;
    int error_base = 0, major = 0, minor = 0;
    if (!XDamageQueryExtension(display_, &damage_event_, &error_base) ||
        !XTestQueryExtension(display_, &error_base, &error_base, &major, &minor))
      return false;
    root_ = DefaultRootWindow(display_);
    damage_handle_ = XDamageCreate(display_, root_, XDamageReportRawRectangles);
    XSync(display_, False);
    return true;
  }
  ~ScreenWatch() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // Reads the server's events until `until` (ms, steady clock), recording damage times.
  void pump_until(double until) {
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != damage_event_ + XDamageNotify) continue;
        damage_.push_back(now_ms());
        const auto* damage = reinterpret_cast<const XDamageNotifyEvent*>(&event);
        areas_.push_back({damage->area.x, damage->area.y, damage->area.width, damage->area.height});
      }
      const double left = until - now_ms();
      if (left <= 0) return;
      pollfd p{ConnectionNumber(display_), POLLIN, 0};
      poll(&p, 1, int(left) + 1);
    }
  }
  // Pumps until the screen has been still for `still` ms, at most until `limit`; false then.
  bool pump_until_still(double still, double limit) {
    for (;;) {
      const double last = damage_.empty() ? 0 : damage_.back();
      const double quiet_at = std::max(last + still, now_ms());
      if (quiet_at > limit) {
        pump_until(limit);
        return false;
      }
      pump_until(quiet_at);
      if (damage_.empty() || damage_.back() == last) return true;
    }
  }
  // The time of the first damage after `since`, pumping until `limit`.
  std::optional<double> first_update_after(double since, double limit) {
    for (;;) {
      for (double t : damage_)
        if (t >= since) return t;
      if (now_ms() >= limit) return std::nullopt;
      pump_until(std::min(limit, now_ms() + 5));
    }
  }
  void clear() {
    damage_.clear();
    areas_.clear();
  }
  // Each damage's time (from `from`) and rectangle, for a look at what drew.
  void trace(double from) const {
    for (std::size_t i = 0; i < damage_.size(); ++i)
      std::fprintf(stderr, "  %8.1f ms  %4dx%-4d at %d,%d\n", damage_[i] - from, areas_[i].width, areas_[i].height,
                   areas_[i].x, areas_[i].y);
  }
  const std::vector<double>& times() const { return damage_; }

  void move(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
  }
  // A press and its release `held` ms later (a click needs a moment: GTK takes a press and
  // release in the same instant for no click at all; a wheel step does not).
  void button(unsigned button, int held = 0) {
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XFlush(display_);
    if (held > 0) pump_until(now_ms() + held);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XFlush(display_);
  }
  void key(KeySym symbol, bool press) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, symbol), press ? True : False, CurrentTime);
    XFlush(display_);
  }

 private:
  Display* display_ = nullptr;
  Window root_ = 0;
  Damage damage_handle_ = 0;
  int damage_event_ = 0;
  std::vector<double> damage_;
  std::vector<XRectangle> areas_;
};

// Damage times merged into updates: one closer than kMergeMs to the one before it belongs to it.
std::vector<double> updates(const std::vector<double>& times, double from) {
  std::vector<double> out;
  double last = -1e300;
  for (double t : times) {
    if (t < from) continue;
    if (t - last >= kMergeMs) out.push_back(t);
    last = t;
  }
  return out;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Options {
  bool trace = false;
  int rounds = 3, clicks = 40, keys = 20;
  double gap_ms = 50;
};

struct Result {
  bool ok = false;
  std::string failure;
  double updates_per_s = 0, settle_ms = 0, key_ms = 0;
  int updates = 0, scrolled = 0, still_before = 0;
};

struct Side {
  std::string name;
  std::vector<std::string> command;
  std::vector<Result> results;
};

std::optional<std::string> ask(ProbeProcess& probe, const std::string& command, const std::string& answer_word) {
  if (!write_line(probe, command)) return std::nullopt;
  auto line = read_line(probe, Clock::now() + std::chrono::seconds(60));
  if (!line || line->rfind(answer_word + " ", 0) != 0) return std::nullopt;
  return line->substr(answer_word.size() + 1);
}

Result measure(ScreenWatch& screen, const Side& side, const std::string& url, const Options& options) {
  Result result;
  std::vector<std::string> command = side.command;
  command.push_back(url);
  ProbeProcess probe = spawn_probe(command, {{"config/gtk-3.0/settings.ini", "[Settings]\ngtk-cursor-blink=false\n"}});
  struct Finish {
    ProbeProcess& p;
    ~Finish() { finish(p); }
  } finish_at_end{probe};
  if (probe.pid < 0) {
    result.failure = "the probe did not start";
    return result;
  }
  auto line = read_line(probe, Clock::now() + std::chrono::seconds(120));
  int x = 0, y = 0, width = 0, height = 0, field_x = 0, field_y = 0;
  if (!line || std::sscanf(line->c_str(), "ready %d %d %d %d %d %d", &x, &y, &width, &height, &field_x, &field_y) != 6) {
    result.failure = "the probe never showed its page: " + line.value_or("(nothing)");
    return result;
  }

  // Scrolling.
  screen.move(x + width / 2, y + height / 2);
  screen.clear();
  screen.pump_until_still(1000, now_ms() + 15000);
  screen.clear();
  screen.pump_until(now_ms() + 500);
  result.still_before = int(updates(screen.times(), 0).size());  // what draws without input: should be none
  screen.clear();
  const double first = now_ms();
  double last_click = first;
  for (int i = 0; i < options.clicks; ++i) {
    screen.pump_until(first + i * options.gap_ms);
    last_click = now_ms();
    screen.button(5);
  }
  screen.pump_until_still(1000, last_click + 20000);
  if (options.trace) {
    std::fprintf(stderr, "%s: damage while scrolling, last click at %.1f ms\n", side.name.c_str(), last_click - first);
    screen.trace(first);
  }
  const auto scrolled = updates(screen.times(), first);
  if (scrolled.empty()) {
    result.failure = "the page did not move";
    return result;
  }
  result.updates = int(scrolled.size());
  result.updates_per_s = scrolled.size() / ((scrolled.back() - first) / 1000);
  result.settle_ms = std::max(0.0, scrolled.back() - last_click);
  if (auto offset = ask(probe, "offset", "offset")) result.scrolled = std::atoi(offset->c_str());
  if (ask(probe, "top", "top") != "1") {
    result.failure = "the page did not go back to its top";
    return result;
  }

  // Typing.
  screen.clear();
  screen.pump_until_still(500, now_ms() + 15000);
  bool focused = false;
  for (int attempt = 0; attempt < 3 && !focused; ++attempt) {
    screen.move(field_x, field_y);
    screen.button(1, 20);
    auto answer = ask(probe, "focused", "focused");
    focused = answer && *answer == "1";
  }
  if (!focused) {
    result.failure = "the text field got no focus";
    return result;
  }
  std::vector<double> latencies;
  for (int k = 0; k < options.keys; ++k) {
    screen.clear();
    screen.pump_until_still(250, now_ms() + 10000);
    const double pressed = now_ms();
    screen.key(XK_a + (k % 26), true);
    auto drawn = screen.first_update_after(pressed, pressed + 5000);
    screen.key(XK_a + (k % 26), false);
    if (drawn) latencies.push_back(*drawn - pressed);
  }
  if (latencies.size() < std::size_t(options.keys) / 2) {
    result.failure = "typed keys did not show";
    return result;
  }
  result.key_ms = median(latencies);
  result.ok = true;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  Options options;
  std::vector<Side> sides;
  std::string reference = "bare";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc)
      options.rounds = std::atoi(argv[++i]);
    else if (a == "--clicks" && i + 1 < argc)
      options.clicks = std::atoi(argv[++i]);
    else if (a == "--gap-ms" && i + 1 < argc)
      options.gap_ms = std::atof(argv[++i]);
    else if (a == "--keys" && i + 1 < argc)
      options.keys = std::atoi(argv[++i]);
    else if (a == "--trace")
      options.trace = true;
    else if (a == "--reference" && i + 1 < argc)
      reference = argv[++i];
    else if (auto eq = a.find('='); eq != std::string::npos)
      sides.push_back({a.substr(0, eq), split_words(a.substr(eq + 1)), {}});
  }
  if (sides.empty()) {
    std::fprintf(stderr,
                 "usage: %s [--rounds R] [--clicks C] [--gap-ms G] [--keys K] [--reference <name>] "
                 "<name>=<probe command>...\n",
                 argv[0]);
    return 2;
  }
  ScreenWatch screen;
  if (!screen.open()) {
    std::fprintf(stderr, "no display with the DAMAGE and XTEST extensions\n");
    return 1;
  }
  velmora::test::LoopbackServer server(std::map<std::string, std::string>{{"/", instance_page(0)}});
  const std::string url = server.url("/");

  std::printf("scrolling: %d wheel-down clicks %.0f ms apart; typing: %d keys; %d rounds\n", options.clicks,
              options.gap_ms, options.keys, options.rounds);
  for (auto& side : sides) {
    std::string command;
    for (auto& word : side.command) command += " " + word;
    std::printf("  %-10s%s\n", side.name.c_str(), command.c_str());
  }
  std::printf("load average at the start: %s\n", load_average().c_str());
  std::printf("  round  %-10s %9s %9s %8s %8s %11s\n", "side", "updates/s", "settle ms", "key ms", "updates",
              "scrolled px");
  for (int r = 0; r < options.rounds; ++r) {
    for (std::size_t k = 0; k < sides.size(); ++k) {
      Side& side = sides[(std::size_t(r) + k) % sides.size()];
      Result result = measure(screen, side, url, options);
      side.results.push_back(result);
      if (!result.ok) {
        std::printf("  %5d  %-10s failed: %s\n", r + 1, side.name.c_str(), result.failure.c_str());
      } else {
        std::printf("  %5d  %-10s %9.1f %9.0f %8.1f %8d %11d", r + 1, side.name.c_str(), result.updates_per_s,
                    result.settle_ms, result.key_ms, result.updates, result.scrolled);
        if (result.still_before > 0) std::printf("  (%d updates without input)", result.still_before);
        std::printf("\n");
      }
      std::fflush(stdout);
    }
  }
  std::printf("load average at the end: %s\n", load_average().c_str());

  struct Medians {
    double rate = 0, settle = 0, key = 0;
    int ok = 0;
  };
  std::map<std::string, Medians> medians;
  for (auto& side : sides) {
    std::vector<double> rate, settle, key;
    for (auto& r : side.results) {
      if (!r.ok) continue;
      rate.push_back(r.updates_per_s);
      settle.push_back(r.settle_ms);
      key.push_back(r.key_ms);
    }
    medians[side.name] = {median(rate), median(settle), median(key), int(rate.size())};
  }
  const Medians ref = medians.count(reference) ? medians[reference] : Medians{};
  std::printf("medians over the rounds (x: against %s)\n", reference.c_str());
  std::printf("         %-10s %9s %7s %9s %7s %8s %7s  rounds\n", "side", "updates/s", "x", "settle ms", "x", "key ms",
              "x");
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  for (auto& side : sides) {
    const Medians m = medians[side.name];
    std::printf("         %-10s %9.1f %6.2fx %9.0f %6.2fx %8.1f %6.2fx  %d/%d\n", side.name.c_str(), m.rate,
                ratio(m.rate, ref.rate), m.settle, ratio(m.settle, ref.settle), m.key, ratio(m.key, ref.key), m.ok,
                int(side.results.size()));
  }
  std::printf("targets: updates/s >= 0.8x, settle <= 1.5x, key <= 1.5x the bare window with WebKit's defaults\n");
  return 0;
}
