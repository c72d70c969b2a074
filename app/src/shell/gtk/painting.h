#pragma once

// How WebKit paints the tiles of composited pages. By default it paints them through OpenGL.
// Where no GPU renders it (no DRI render node that this user may open, or Mesa told to render in
// software), Mesa renders that OpenGL on the CPU, and painting the tiles with WebKit's own CPU
// painter is both faster and lighter: measured under Xvfb with llvmpipe, a long page scrolled
// with about 50 instead of 35 screen updates per second, and the pages' web process held about
// 75 instead of 137 MiB with one page, 40 instead of 80 MiB more for each further one
// (bench/app/scroll.cpp, bench/app/memory.cpp). No GTK types here, so the choice is testable.

#include <filesystem>

namespace velmora::shell::gtk {

// True when OpenGL renders in software: `always_software` (LIBGL_ALWAYS_SOFTWARE) is set to
// something other than "0" or "", or `dri` holds no render node ("renderD*") that can be
// opened for reading and writing.
bool software_gl(const std::filesystem::path& dri, const char* always_software);

// Has WebKit paint on the CPU (WEBKIT_SKIA_ENABLE_CPU_RENDERING) when OpenGL renders in
// software, unless the environment says otherwise already. Call before the first web view,
// while the process has no other thread: it sets an environment variable, which the web
// processes inherit. It is one of Velmora's own (platform/launch/environment.h), which the
// programs started for the user do not get.
void choose_painting();

}  // namespace velmora::shell::gtk
