#pragma once

// What the two memory probes (bench_memory_app, bench_memory_bare) share: the way they are
// driven by bench_memory, and the page scripts that measure a switch, a scroll and typing.
//
// A probe is started with the instance addresses as arguments. It waits for the rail to show
// one button per instance, then clicks each button in turn with a real pointer click (xdotool)
// and waits for that instance's page to have loaded, printing
//   loaded <index> <ms from the click to the page's first contentful paint>
// and, once all have loaded, "ready". It then reads commands from standard input, one a line:
//   scroll -> "scroll <mean ms> <95th percentile ms> <max ms>" (frame intervals of a scripted
//             scroll through the active page)
//   type   -> "type <median ms> <max ms>" (from each typed key's input event to the frame after
//             the one that shows it)
// and ends at the end of its input.

#include <cstdlib>
#include <string>

namespace velmora::bench {

// The instance pages title themselves "Instanz <n>", counting from 1.
inline std::string instance_title(int index) { return "Instanz " + std::to_string(index + 1); }

inline std::string loaded_condition(int index) {
  return "document.readyState === 'complete' && document.title === '" + instance_title(index) +
         "' && performance.getEntriesByName('first-contentful-paint').length > 0";
}

// The wall-clock time of the page's first contentful paint, in ms since the epoch.
inline const char* kFirstPaintEpoch =
    "performance.timeOrigin + performance.getEntriesByName('first-contentful-paint')[0].startTime";

// The centre of the rail's button for instance `index`, in the rail's CSS pixels.
inline std::string button_centre(int index) {
  return "(() => { const b = document.querySelectorAll('#leiste .inst')[" + std::to_string(index) +
         "]; if (!b) return null; const r = b.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / "
         "2]; })()";
}

// The rail redraws its buttons after each command, twice in the application (the "view" event
// and the answer). A click whose press and release straddle a redraw lands on two different
// buttons and is no click at all, so the probes click only once the rail has been still for
// 200 ms (and click again, counted as a lost click, should the switch still not show).
inline const char* kWatchRedraws = R"JS((() => {
  window.__neuGezeichnet = performance.now();
  new MutationObserver(() => { window.__neuGezeichnet = performance.now(); })
      .observe(document.getElementById('leiste'), {childList: true});
  return true;
})())JS";
inline const char* kRailStill = "performance.now() - window.__neuGezeichnet > 200";
inline std::string button_active(int index) {
  return "document.querySelectorAll('#leiste .inst')[" + std::to_string(index) + "].classList.contains('aktiv')";
}

inline std::string buttons_shown(int count) {
  return "document.querySelectorAll('#leiste .inst').length === " + std::to_string(count) +
         " && !document.getElementById('leiste').hidden";
}

// The body of an async function: scrolls the page by 30 px per frame for 150 frames and gives
// back [mean, 95th percentile, max] of the frame intervals in ms.
inline const char* kScrollBody = R"JS(
  window.scrollTo(0, 0);
  const gaps = [];
  await new Promise((done) => {
    let last = null, n = 0;
    const step = (t) => {
      if (last !== null) gaps.push(t - last);
      last = t;
      window.scrollBy(0, 30);
      if (++n <= 150) requestAnimationFrame(step); else done();
    };
    requestAnimationFrame(step);
  });
  gaps.sort((a, b) => a - b);
  const mean = gaps.reduce((a, b) => a + b, 0) / gaps.length;
  return [mean, gaps[Math.floor(gaps.length * 0.95)], gaps[gaps.length - 1]];
)JS";

// Records, for each input event of the page's text field, the time from the event to the
// second animation frame after it (by then the frame with the new character is painted), and
// gives back the field's centre for the click that focuses it.
inline const char* kTypingSetup = R"JS((() => {
  const t = document.getElementById('eingabe');
  window.scrollTo(0, 0);
  window.__latenzen = [];
  t.value = '';
  t.addEventListener('input', (e) => {
    const at = e.timeStamp;
    requestAnimationFrame(() => requestAnimationFrame((f) => window.__latenzen.push(f - at)));
  });
  const r = t.getBoundingClientRect();
  return [r.x + r.width / 2, r.y + r.height / 2];
})())JS";
inline const char* kTypingFocused = "document.activeElement === document.getElementById('eingabe')";
inline const char* kTypedText = "velmora typing check";
inline std::string typing_done() {
  return "window.__latenzen && window.__latenzen.length >= " + std::to_string(std::string(kTypedText).size());
}
inline const char* kTypingResult = R"JS((() => {
  const l = [...window.__latenzen].sort((a, b) => a - b);
  return [l[Math.floor(l.length / 2)], l[l.length - 1]];
})())JS";

// A real pointer click at a point of an X window.
inline std::string click_command(unsigned long xid, int x, int y) {
  return "xdotool mousemove --window " + std::to_string(xid) + " " + std::to_string(x) + " " + std::to_string(y) +
         " click 1";
}
// Real key presses (XTEST) to the window under the pointer, which has the input focus.
inline std::string type_command() { return "xdotool type --delay 40 '" + std::string(kTypedText) + "'"; }

}  // namespace velmora::bench
