#pragma once

// Viewer windows: pages of the instance's own server that a page asked to open in a new tab,
// each in a top-level window of its own.

#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/shell.h"

namespace velmora::frame {

inline constexpr shell::LogicalSize VIEWER_WINDOW_SIZE{1000, 820};
// Viewer windows open at once, at most; a page that asks for more gets none.
inline constexpr std::size_t VIEWER_WINDOW_LIMIT = 20;

std::string viewer_label(std::uint32_t n);

// Opens a viewer window ("viewer-" + n) showing the address. Failures are ignored. With
// VIEWER_WINDOW_LIMIT viewer windows open, nothing opens and no number is used. `opener` is the
// web view whose page asked for the window: the new viewer runs in that page's web process,
// and its requests count with that page's instance. Without one the viewer has a process of
// its own and counts for itself.
void open_viewer(const shell::AppHandle& app, std::string url, const std::string& opener = {});

// Closes every window but "main": the viewer windows, which the frame keeps no list of, go
// with it when "main" has gone. Failures are ignored.
void close_viewers(const shell::AppHandle& app);

// Opens a viewer window for the page `page` (a web view's label), at most one per instance
// (its page and viewers together) and PAGE_ACTION_INTERVAL; a request over that opens nothing.
void open_viewer_for(const shell::AppHandle& app, const std::string& page, std::string url);

// Hands an http, https, mailto or tel address from the page `page` (a web view's label) to the
// default browser, at most one per instance (its page and viewers together) and
// PAGE_ACTION_INTERVAL; any other scheme (a local file, for one), and a request over that, is
// not opened. The opener's result is ignored.
void open_in_default_browser(const shell::AppHandle& app, const std::string& page, const std::string& url);

// What instance pages and viewers do with a main-frame navigation their web view cannot show:
// a mail or phone address goes to the system's handler for it, as the same link with a target
// does through the new-window hooks; any other address opens nothing. The page stays either way.
struct UnshownAddressHandler {
  shell::AppHandle app;
  std::string label;  // the page's web view
  void operator()(const std::string& url) const;
};
void on_unshown_address(const UnshownAddressHandler& handler, const std::string& url);

// The navigation hook of a viewer window: every navigation proceeds but a mail or phone
// address that the page's script goes to without the user (see is_unasked_hand_over).
bool on_viewer_navigation(const shell::Navigation& navigation);

// The new-window hook of a viewer window: every further window goes to the default browser.
struct ViewerNewWindowHandler {
  shell::AppHandle app;
  std::string label;  // the viewer's own label
  shell::NewWindowResponse operator()(const std::string& url, const shell::WindowFeatures& features) const;
};
shell::NewWindowResponse on_viewer_new_window(const ViewerNewWindowHandler& handler, const std::string& url,
                                              const shell::WindowFeatures& features);

}  // namespace velmora::frame
