#pragma once

// What the X server shows, for tests of drawing: the pixels of an area of the screen, a
// window of another program put over an area and taken away again, and where a web view lies
// on the screen. Plain types only: X11's and GTK's headers stay in screen.cpp.

#include <cstdint>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace velmora::test {

// An area of the screen, in root-window pixels.
struct ScreenArea {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScreenArea&) const = default;
};

// The web view's area on the screen.
ScreenArea screen_area(const shell::AppHandle& app, const std::string& label);

// The pixels of an area as 0xRRGGBB, row by row; empty when the display cannot be read.
struct Pixels {
  ScreenArea area;
  std::vector<std::uint32_t> rgb;
  bool operator==(const Pixels&) const = default;
  // How many pixels differ from `other`'s, and the first row where one does (-1 for none).
  std::size_t differing(const Pixels& other, int* first_row = nullptr) const;
  // How many pixels have exactly `colour`.
  std::size_t count_of(std::uint32_t colour) const;
};
Pixels grab_screen(const ScreenArea& area);

// A plain window of another X client, in one colour, over `area` from construction until
// remove() (or the end of its scope). Placed by itself (override-redirect), as menus and
// tooltips are, so it needs no window manager.
class CoveringWindow {
 public:
  CoveringWindow(const ScreenArea& area, std::uint32_t colour);
  ~CoveringWindow();
  CoveringWindow(const CoveringWindow&) = delete;
  CoveringWindow& operator=(const CoveringWindow&) = delete;
  void remove();

 private:
  void* display_ = nullptr;
  unsigned long window_ = 0;
};

}  // namespace velmora::test
