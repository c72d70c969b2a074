/*
 * Reveals a file through a chain of asynchronous calls. reveal_file asks for the session bus,
 * on_bus sends FileManager1.ShowItems, and on_shown checks the reply. A missing bus or a failed
 * call falls back to opening the parent folder with the default handler. One heap Reveal carries
 * both URIs; each callback takes ownership and releases it to the next one.
 */
#include "platform/reveal/reveal.h"

#include <gio/gio.h>

#include <memory>
#include <string>

#include "platform/launch/launch.h"

namespace velmora::platform::reveal {

namespace {

struct Reveal {
  std::string file_uri;
  std::string folder_uri;
};

std::string to_uri(const std::filesystem::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  // Empty when g_filename_to_uri fails, for instance on a relative path; reveal_file then does
  // nothing.
  std::string out = uri != nullptr ? uri : "";
  g_free(uri);
  return out;
}

void open_folder(const Reveal& job) {
  if (job.folder_uri.empty()) return;
  (void)platform::launch::open_with_default_handler(job.folder_uri);  // nothing more to try
}

void on_shown(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes ownership back, so the job is freed when this callback returns on any path.
  std::unique_ptr<Reveal> job(static_cast<Reveal*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return;
  }
  g_clear_error(&error);  // no file manager serves the interface
  open_folder(*job);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reveal> job(static_cast<Reveal*>(data));
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    g_clear_error(&error);  // no session bus
    open_folder(*job);
    return;
  }
  // The array is null-terminated for the ^as format. The strings stay valid because job.release()
  // hands the job on to on_shown.
  const gchar* uris[] = {job->file_uri.c_str(), nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_shown, job.release());
  g_object_unref(bus);
}

}  // namespace

void reveal_file(const std::filesystem::path& file) {
  auto job = std::make_unique<Reveal>(Reveal{to_uri(file), to_uri(file.parent_path())});
  if (job->file_uri.empty()) return;
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, job.release());
}

}  // namespace velmora::platform::reveal
