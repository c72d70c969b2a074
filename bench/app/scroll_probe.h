#pragma once

// What the scrolling probes (bench_scroll_app, bench_scroll_bare) share: how bench_scroll
// drives them. A probe is started with the address of the instance page (instance_page.h),
// shows it as the only page, waits for it to have loaded and drawn, and prints
//   ready <x> <y> <width> <height> <field x> <field y>
// (the page's area on the screen and the centre of its text field, in root-window pixels). It
// then answers commands from standard input, one a line:
//   focused -> "focused 1" once the text field has the keyboard focus (the driver clicked it),
//              "focused 0" when it did not get it within 20 s
//   offset  -> "offset <px>", how far the page is scrolled
//   top     -> scrolls the page back to its top, then "top"
// and ends at the end of its input.

#include <string>

namespace velmora::bench {

inline const char* kPageDrawn =
    "document.readyState === 'complete' && performance.getEntriesByName('first-contentful-paint').length > 0";

// The text field's centre in the page's CSS pixels, which are the view's logical pixels.
inline const char* kFieldCentre = R"JS((() => {
  const r = document.getElementById('eingabe').getBoundingClientRect();
  return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];
})())JS";
inline const char* kFieldFocused = "document.activeElement === document.getElementById('eingabe')";
inline const char* kScrollOffset = "window.scrollY";
inline const char* kToTop = "(window.scrollTo(0, 0), window.scrollY === 0)";

inline std::string ready_line(int x, int y, int width, int height, int field_x, int field_y) {
  return "ready " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(width) + " " +
         std::to_string(height) + " " + std::to_string(x + field_x) + " " + std::to_string(y + field_y);
}

}  // namespace velmora::bench
