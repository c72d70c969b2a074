// What a desktop makes of an installed desktop entry, asked of GIO and GTK as a desktop asks
// them (needs a display):
//   desktop_entry_probe <desktop file id> <icon size>...
//     prints "entry <file GIO resolves the id to>", "exec <its command line>", and for each size
//     "icon <size> <width>x<height> <icon file GTK picks for the entry's Icon>" (or "icon <size>
//     none"); exits 1 with "no entry <id>" when GIO does not know the id.
//   desktop_entry_probe --launch <desktop file id>
//     starts the entry as a desktop would and prints "pid <process id>".

#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int launch(GDesktopAppInfo* info) {
  GAppLaunchContext* context = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(gdk_display_get_default()));
  GPid pid = 0;
  GError* error = nullptr;
  const gboolean started = g_desktop_app_info_launch_uris_as_manager(
      info, nullptr, context, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
      [](GDesktopAppInfo*, GPid launched, gpointer data) { *static_cast<GPid*>(data) = launched; }, &pid, &error);
  g_object_unref(context);
  if (!started) {
    std::printf("launch failed: %s\n", error != nullptr ? error->message : "?");
    g_clear_error(&error);
    return 1;
  }
  std::printf("pid %d\n", int(pid));
  return 0;
}

void print_icons(GDesktopAppInfo* info, char** sizes, int count) {
  GIcon* icon = g_app_info_get_icon(G_APP_INFO(info));
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  for (int i = 0; i < count; ++i) {
    const int size = std::atoi(sizes[i]);
    GtkIconInfo* found =
        icon != nullptr ? gtk_icon_theme_lookup_by_gicon(theme, icon, size, GTK_ICON_LOOKUP_FORCE_SIZE) : nullptr;
    GdkPixbuf* pixbuf = found != nullptr ? gtk_icon_info_load_icon(found, nullptr) : nullptr;
    if (pixbuf == nullptr || gtk_icon_info_get_filename(found) == nullptr)
      std::printf("icon %d none\n", size);
    else
      std::printf("icon %d %dx%d %s\n", size, gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf),
                  gtk_icon_info_get_filename(found));
    if (pixbuf != nullptr) g_object_unref(pixbuf);
    if (found != nullptr) g_object_unref(found);
  }
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const bool launching = argc == 3 && std::string(argv[1]) == "--launch";
  if (argc < 2 || (argv[1][0] == '-' && !launching)) {
    std::fprintf(stderr, "usage: %s <desktop file id> <icon size>... | --launch <desktop file id>\n", argv[0]);
    return 2;
  }
  const char* id = launching ? argv[2] : argv[1];
  GDesktopAppInfo* info = g_desktop_app_info_new(id);
  if (info == nullptr) {
    std::printf("no entry %s\n", id);
    return 1;
  }
  int status = 0;
  if (launching) {
    status = launch(info);
  } else {
    std::printf("entry %s\n", g_desktop_app_info_get_filename(info));
    std::printf("exec %s\n", g_app_info_get_commandline(G_APP_INFO(info)));
    print_icons(info, argv + 2, argc - 2);
  }
  std::fflush(stdout);
  g_object_unref(info);
  return status;
}
