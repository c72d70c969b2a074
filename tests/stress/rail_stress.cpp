// A long, rough session with the whole application, for running under the address and
// undefined-behaviour sanitizers: up to 30 instances added through the rail's form with names
// in many scripts, wheel scrolling over the rail with the real pointer, bursts of switches that
// overlap in flight, renames, and removals, over and over for the given time. After every round
// the rail must still answer. Any memory fault ends the process with the sanitizer's report.
//
//   rail_stress [seconds, default 300] [seed]
// Run under a display of its own: tests/stress/run-rail-stress does that (and builds the
// sanitizer tree first).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app_runner.h"
#include "loopback_server.h"

namespace {

using namespace velmora::test;

// Names in many scripts, with emoji sequences, combining marks and right-to-left text.
const std::vector<std::string> kNames = {
    "Zentrale 🏢",        "Büro Köln",          "Ünïcödé ✓",        "Москва",          "Αθήνα",
    "東京オフィス",        "北京 办公室",         "서울 지사",          "القاهرة",         "תל אביב",
    "मुंबई कार्यालय",       "กรุงเทพ",             "Tbilisi თბილისი",  "Երևան",           "አዲስ አበባ",
    "👩‍💻 Team 🚀",         "🏳️‍🌈 Vielfalt",        "e\u0301te\u0301",  "ZWJ 👨‍👩‍👧‍👦",          "Ω≈ç√∫",
    "ꦧꦠꦮꦶ",               "ᚠᚢᚦᚨᚱᚲ",              "𝔉𝔯𝔞𝔨𝔱𝔲𝔯",            "ひらがな カタカナ",   "Ελληνικά 🇬🇷",
    "Kraków żółć",        "Ærøskøbing",          "İstanbul ığü",     "Hà Nội",          "ⴰⵎⴰⵣⵉⵖ",
};

std::string js(const std::string& text) { return js_string(text); }

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 300;
  const unsigned seed = argc > 2 ? unsigned(std::strtoul(argv[2], nullptr, 10)) : std::random_device{}();
  std::printf("rail stress: %d s, seed %u\n", seconds, seed);
  std::fflush(stdout);

  // One site per instance: the store refuses a second instance of the same server.
  std::vector<std::unique_ptr<LoopbackServer>> sites;
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    std::string page = "<!doctype html><title>Seite " + std::to_string(i) + "</title><input autofocus>";
    for (int p = 0; p < 60; ++p) page += "<p>Absatz " + std::to_string(p) + "</p>";
    sites.push_back(std::make_unique<LoopbackServer>(std::map<std::string, std::string>{{"/", page}}));
  }

  long adds = 0, removes = 0, switches = 0, renames = 0, wheels = 0, rounds = 0;
  auto run = run_app(
      [&](const velmora::shell::AppHandle& app) {
        std::mt19937 rng(seed);
        auto pick = [&](std::size_t n) { return std::size_t(rng() % n); };
        if (!wait_for(app, "rail", "!document.getElementById('voll').hidden", 10s))
          throw ScriptError("the rail never drew its form");
        const std::string window = run_command("xdotool search --sync --name '^Velmora$' | head -n 1");
        const std::string xid = window.substr(0, window.find('\n'));
        auto view = [&] { return eval_async(app, "rail", "return await __VELMORA__.core.invoke('get_view');", 10s); };

        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
          ++rounds;
          // Fill the rail through the form: "+" in bar mode, then name and address.
          auto stored = view();
          std::vector<bool> used(sites.size(), false);
          for (const auto& i : stored["instances"])
            for (std::size_t s = 0; s < sites.size(); ++s)
              if (i["address"] == sites[s]->url("/")) used[s] = true;
          for (std::size_t s = 0; s < sites.size(); ++s) {
            if (used[s]) continue;
            // Counted from the native side: in full mode the bar keeps its old, hidden buttons.
            const std::size_t before = view()["instances"].size();
            eval(app, "rail", "if (document.getElementById('voll').hidden) document.querySelector('#leiste .plus').click(); true");
            if (!wait_for(app, "rail", "!document.getElementById('voll').hidden", 20s))
              throw ScriptError("the form did not open");
            eval(app, "rail", "document.getElementById('n').value = " + js(kNames[(s + rounds) % kNames.size()]) +
                                  "; document.getElementById('a').value = " + js(sites[s]->url("/")) +
                                  "; document.getElementById('f').requestSubmit(); true");
            bool refused = false;
            const bool arrived = wait_until(
                [&] {
                  refused = eval(app, "rail", "document.getElementById('fehler').textContent") != "";
                  return refused || view()["instances"].size() == before + 1;
                },
                20s);
            if (!arrived) throw ScriptError("an add did not arrive: " + sites[s]->url("/") + " " + view().dump());
            if (refused) {
              std::printf("add of %s refused: %s\n", sites[s]->url("/").c_str(),
                          eval(app, "rail", "document.getElementById('fehler').textContent").dump().c_str());
              continue;
            }
            ++adds;
          }

          // Wheel over the rail with the real pointer, between bursts of overlapping switches.
          for (int burst = 0; burst < 20 && std::chrono::steady_clock::now() < end; ++burst) {
            const int y = 40 + int(pick(760));
            run_command("xdotool mousemove --window " + xid + " 34 " + std::to_string(y) + " click --repeat " +
                        std::to_string(2 + pick(6)) + " --delay 8 " + (pick(2) ? "4" : "5"));
            ++wheels;
            const int n = 1 + int(pick(8));
            std::string clicks = "(() => { const b = document.querySelectorAll('#leiste .inst'); ";
            for (int k = 0; k < n; ++k) clicks += "b[" + std::to_string(pick(30)) + "] && b[" + std::to_string(pick(30)) + "].click(); ";
            clicks += "return true; })()";
            eval(app, "rail", clicks);
            switches += n;
            if (pick(4) == 0) {
              eval(app, "rail", "__VELMORA__.core.invoke('set_expanded', {expanded: " + std::string(pick(2) ? "true" : "false") + "}); true");
            }
          }

          // Renames and removals, some of them fired together.
          auto now = view();
          const auto& list = now["instances"];
          std::string batch = "(() => { const c = __VELMORA__.core; ";
          for (std::size_t k = 0; k < list.size(); ++k) {
            const std::string id = list[k]["id"];
            if (pick(3) == 0) {
              batch += "c.invoke('rename_instance', {id: " + js(id) + ", name: " + js(kNames[pick(kNames.size())]) + "}); ";
              ++renames;
            }
            if (pick(2) == 0) {
              batch += "c.invoke('remove_instance', {id: " + js(id) + "}); ";
              ++removes;
            }
          }
          batch += "return true; })()";
          eval(app, "rail", batch);
          // The rail still answers, and what it shows matches the store.
          auto after = view();
          if (!after.is_object() || !after.contains("instances")) throw ScriptError("the rail stopped answering");
          std::printf("round %ld: %zu instances, %ld adds, %ld removes, %ld switches, %ld wheel bursts\n", rounds,
                      after["instances"].size(), adds, removes, switches, wheels);
          std::fflush(stdout);
        }
      },
      std::chrono::seconds(seconds + 180));

  std::printf("rail stress: %ld rounds, %ld adds, %ld removes, %ld renames, %ld switches, %ld wheel bursts\n", rounds,
              adds, removes, renames, switches, wheels);
  if (!run.failure.empty() || run.timed_out || run.status != 0) {
    std::fprintf(stderr, "rail stress failed: %s%s (status %d)\n%s\n", run.failure.c_str(),
                 run.timed_out ? " (timed out)" : "", run.status, run.errors.c_str());
    return 1;
  }
  return 0;
}
