// When WebKit is to paint on the CPU: whenever OpenGL would render in software.

#include "shell/gtk/painting.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace velmora::shell::gtk {
namespace {

namespace fs = std::filesystem;

// A fresh directory under /tmp for the tests to fill with device nodes. It is deleted with
// everything in it when the object goes out of scope.
struct Dri {
  fs::path dir;
  Dri() {
    // mkdtemp replaces the XXXXXX in place, so the template must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/velmora-dri.XXXXXX";
    dir = mkdtemp(name);
  }
  ~Dri() { fs::remove_all(dir); }
  // Creates an empty file and then sets its mode explicitly, so the bits are exactly the ones
  // given and do not depend on the umask.
  void node(const std::string& name, mode_t mode) {
    std::ofstream(dir / name) << "";
    chmod((dir / name).c_str(), mode);
  }
};

// With a readable renderD node present, only the second argument decides the result: nullptr, ""
// and "0" keep the GPU, while "1" and "true" switch to software.
TEST(GtkPainting, SoftwareGlWithoutAUsableRenderNodeOrWhenMesaIsToldSo) {
  Dri none;
  EXPECT_TRUE(software_gl(none.dir, nullptr));
  EXPECT_TRUE(software_gl(none.dir / "missing", nullptr));

  Dri card_only;
  card_only.node("card0", 0666);  // a display node alone renders nothing
  EXPECT_TRUE(software_gl(card_only.dir, nullptr));

  Dri render;
  render.node("card0", 0666);
  render.node("renderD128", 0666);
  EXPECT_FALSE(software_gl(render.dir, nullptr));
  EXPECT_FALSE(software_gl(render.dir, ""));
  EXPECT_FALSE(software_gl(render.dir, "0"));
  EXPECT_TRUE(software_gl(render.dir, "1"));
  EXPECT_TRUE(software_gl(render.dir, "true"));

  if (geteuid() != 0) {  // root opens any file
    Dri locked;
    locked.node("renderD128", 0600);
    chown((locked.dir / "renderD128").c_str(), 0, 0);
    EXPECT_TRUE(software_gl(locked.dir, nullptr));
  }
}

// choose_painting works on the real process environment, so both variables are removed again to
// leave nothing behind for other tests in the same process.
TEST(GtkPainting, TheUsersOwnChoiceStands) {
  setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0", 1);
  choose_painting();
  EXPECT_STREQ(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "0");
  unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  choose_painting();
  EXPECT_STREQ(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "1");
  unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
  unsetenv("LIBGL_ALWAYS_SOFTWARE");
}

}  // namespace
}  // namespace velmora::shell::gtk
