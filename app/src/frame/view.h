#pragma once

#include <string>
#include <vector>

#include "frame/store.h"
#include "shell/shell.h"

namespace velmora::frame {

inline constexpr double RAIL_WIDTH = 68;
inline constexpr double CONTENT_MIN_WIDTH = 100;
inline constexpr shell::LogicalSize DEFAULT_WINDOW_SIZE{1280, 840};
inline constexpr shell::LogicalPosition INSTANCE_VIEW_INITIAL_POSITION{68, 0};
inline constexpr shell::LogicalSize INSTANCE_VIEW_INITIAL_SIZE{800, 600};

inline constexpr const char* MAIN_WINDOW = "main";
inline constexpr const char* RAIL_WEBVIEW = "rail";
inline constexpr const char* VIEW_EVENT = "view";

// The snapshot every rail command answers with and the rail receives as the event "view".
struct View {
  std::vector<Instance> instances;
  std::string active;
  bool expanded = false;
};

std::string instance_label(const std::string& id);
std::string serialize_view(const View& view);
View get_view(const shell::AppHandle& app);
View refresh_view(const shell::AppHandle& app);
void layout_views(const shell::AppHandle& app);
// Gives the keyboard focus to what the window shows in front: the rail in full mode, else the
// active instance's web view. For the moments the user expects to type into it at once.
void focus_shown(const shell::AppHandle& app);
void on_main_window_event(const shell::AppHandle& app, const shell::WindowEvent& event);

}  // namespace velmora::frame
