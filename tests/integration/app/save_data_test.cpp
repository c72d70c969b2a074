// Saved page data in the real application: the new file in $HOME/Downloads is shown by the file
// manager over the session bus, or, without one, its folder opens with the default handler.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app_runner.h"
#include "frame/save_data.h"
#include "recording_browser.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

// Asks GLib for the file URI of a local path, the same form the file manager receives in
// ShowItems, so the comparison at the end of the first test matches on escaping as well as on the
// path.
std::string uri_of(const fs::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri;
  g_free(uri);
  return out;
}

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, because the
// stream's buffer yields end-of-file at once.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file manager on the session bus that records what it was asked to show. Lives on the main
// thread, whose loop the application runs.
struct FileManager {
  // Guards shown. on_call appends to it on the main loop while the test body polls and reads it
  // from the run_app callback.
  std::mutex mutex;
  // Holds one entry per ShowItems call, in arrival order. The test checks only the first.
  std::vector<std::pair<std::vector<std::string>, std::string>> shown;  // (uris, startup id)
  // Atomic because on_name sets it on the main loop while the test body polls it. The test waits
  // for it before saving, so the save finds the name already owned.
  std::atomic<bool> owned{false};
  guint owner = 0;
  // Introspection data parsed from the XML. on_bus registers its first interface, so it must stay
  // alive until the destructor frees it.
  GDBusNodeInfo* node = nullptr;

  FileManager() {
    node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup_id' direction='in'/>"
        "</method></interface></node>",
        nullptr);
    // Owning the name is asynchronous and runs on the main loop. on_bus registers the object once
    // the connection exists, and on_name marks ownership. No name-lost handler is given, and
    // `this` is the user data for both callbacks.
    owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                           on_bus, on_name, nullptr, this, nullptr);
  }
  // Releases the name before freeing the node info that the registration points into.
  ~FileManager() {
    g_bus_unown_name(owner);
    g_dbus_node_info_unref(node);
  }

  static void on_bus(GDBusConnection* bus, const gchar*, gpointer data) {
    // Static so the vtable outlives the registration. Only method calls are handled; there are no
    // property getters or setters.
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    auto* self = static_cast<FileManager*>(data);
    g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", self->node->interfaces[0], &vtable, self,
                                      nullptr, nullptr);
  }
  static void on_name(GDBusConnection*, const gchar*, gpointer data) { static_cast<FileManager*>(data)->owned = true; }
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FileManager*>(data);
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    // The array comes back as an iterator that must be freed. `&s` borrows the startup id from
    // parameters, so it is copied into the std::string at emplace time.
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    std::vector<std::string> list;
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) list.push_back(uri);
    g_variant_iter_free(uris);
    {
      std::lock_guard lock(self->mutex);
      self->shown.emplace_back(std::move(list), startup);
    }
    // ShowItems declares no out arguments, so a null (empty) reply value is correct.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
};

fs::path downloads() { return fs::path(std::getenv("HOME")) / "Downloads"; }

// The existing Rechnung.pdf holding "older" forces the save to choose another name. The test
// expects "Rechnung (1).pdf" and expects the old file to be left untouched.
TEST(AppSaveData, SavedFileIsShownByTheFileManager) {
  fs::create_directories(downloads());
  std::ofstream(downloads() / "Rechnung.pdf") << "older";
  RecordingBrowser browser;
  // Created before run_app, but the name is only acquired once the application's main loop runs
  // the bus callbacks.
  FileManager manager;

  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_until([&] { return manager.owned.load(); }));
    // The save runs on the main thread. The call only queues it, so the D-Bus request is awaited
    // separately below.
    ASSERT_TRUE(app.run_on_main_thread([] { frame::save_data_to_file(std::string("%PDF-1.4"), "Rechnung.pdf"); }).ok());
    ASSERT_TRUE(wait_until([&] {
      std::lock_guard lock(manager.mutex);
      return !manager.shown.empty();
    }));
    std::lock_guard lock(manager.mutex);
    EXPECT_EQ(manager.shown.front().first, std::vector<std::string>{uri_of(downloads() / "Rechnung (1).pdf")});
  });
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(read(downloads() / "Rechnung (1).pdf"), "%PDF-1.4");
  EXPECT_EQ(read(downloads() / "Rechnung.pdf"), "older");
  // Nothing reached the default handler, so the folder-open fallback was not taken.
  EXPECT_TRUE(browser.uris().empty());
}

// No FileManager is created here, so the save takes the fallback path and the recording browser
// receives the folder.
TEST(AppSaveData, WithoutAFileManagerTheFolderOpens) {
  fs::create_directories(downloads());
  RecordingBrowser browser;

  auto run = run_app([&](const shell::AppHandle& app) {
    // A name made only of spaces is expected to be saved as Anhang.pdf, as checked after the run.
    ASSERT_TRUE(app.run_on_main_thread([] { frame::save_data_to_file(std::string("data"), "  "); }).ok());
    ASSERT_TRUE(browser.wait_for(1));
    // GIO hands a local folder to the handler as its path.
    EXPECT_EQ(browser.uris(), std::vector<std::string>{downloads().string()});
  });
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(read(downloads() / "Anhang.pdf"), "data");
}

}  // namespace
}  // namespace velmora::test
