/*
 * Reads and covers areas of the X screen through Xlib connections of its own, apart from GTK's,
 * and finds where a web view lies through GTK. screen_area yields root-window coordinates that
 * grab_screen and CoveringWindow take, and Pixels compares two grabs.
 */
#include "screen.h"

// The test support first: X11's macros (None, Bool) break the headers it includes.
#include "webkit_page.h"

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmora::test {

// The position is the toplevel's origin on the root window plus the widget's offset inside it: a
// toplevel at (100, 50) with the view at (0, 40) gives (100, 90). If the lambda does not run, the
// area stays all zeros.
ScreenArea screen_area(const shell::AppHandle& app, const std::string& label) {
  ScreenArea area;
  with_view(app, label, [&](void* view) {
    GtkWidget* widget = GTK_WIDGET(view);
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    int x = 0, y = 0, ox = 0, oy = 0;
    gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    area = {ox + x, oy + y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
  });
  return area;
}

std::size_t Pixels::differing(const Pixels& other, int* first_row) const {
  if (first_row != nullptr) *first_row = -1;
  // Grabs of different sizes count as differing in every pixel of the larger, and first_row stays
  // -1.
  if (rgb.size() != other.rgb.size()) return rgb.size() > other.rgb.size() ? rgb.size() : other.rgb.size();
  std::size_t count = 0;
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    if (rgb[i] == other.rgb[i]) continue;
    // Only the first differing pixel sets the row, found by dividing its index by the width: width
    // 200, index 450 gives row 2.
    if (count++ == 0 && first_row != nullptr && area.width > 0) *first_row = int(i / std::size_t(area.width));
  }
  return count;
}

std::size_t Pixels::count_of(std::uint32_t colour) const {
  std::size_t count = 0;
  for (std::uint32_t p : rgb) count += p == colour ? 1 : 0;
  return count;
}

Pixels grab_screen(const ScreenArea& area) {
  Pixels pixels;
  pixels.area = area;
  Display* display = XOpenDisplay(nullptr);
  // Without a display the area is kept but rgb stays empty, so two failed grabs of one area
  // compare equal.
  if (display == nullptr) return pixels;
  XImage* image = XGetImage(display, DefaultRootWindow(display), area.x, area.y, unsigned(area.width),
                            unsigned(area.height), AllPlanes, ZPixmap);
  if (image != nullptr) {
    pixels.rgb.reserve(std::size_t(area.width) * std::size_t(area.height));
    for (int y = 0; y < area.height; ++y)
      for (int x = 0; x < area.width; ++x) pixels.rgb.push_back(std::uint32_t(XGetPixel(image, x, y)) & 0xffffff);
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return pixels;
}

// The connection stays open for the window's life; when it cannot be opened, display_ stays null
// and remove() does nothing.
CoveringWindow::CoveringWindow(const ScreenArea& area, std::uint32_t colour) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  display_ = display;
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = colour;  // a 24-bit TrueColor screen, as Xvfb's
  window_ = XCreateWindow(display, DefaultRootWindow(display), area.x, area.y, unsigned(area.width),
                          unsigned(area.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display, window_);
  // XSync waits until the server has handled the map, so the window is up before the test grabs or
  // checks the screen.
  XSync(display, False);
}

CoveringWindow::~CoveringWindow() { remove(); }

// Clearing display_ makes a second call, such as the destructor's after an explicit remove(), do
// nothing.
void CoveringWindow::remove() {
  if (display_ == nullptr) return;
  auto* display = static_cast<Display*>(display_);
  XDestroyWindow(display, window_);
  XSync(display, False);
  XCloseDisplay(display);
  display_ = nullptr;
}

}  // namespace velmora::test
