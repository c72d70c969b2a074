#pragma once

// Differences between the GTK 3 and WebKitGTK versions this backend builds against, in one
// place. Everything else in the backend uses these names and stays version-free.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "the page bridge needs script message handlers with reply (WebKitGTK 2.40 or newer)"
#endif

namespace velmora::shell::gtk::compat {

// Since 2.40 the script-message signals hand over a JSCValue directly; the 2.39 development
// series still wrapped it in a WebKitJavascriptResult.
using ScriptMessageValue = JSCValue;
inline JSCValue* script_message_value(ScriptMessageValue* value) { return value; }

// The webkit2gtk-4.x API takes and reports a download's destination as a URI; only the
// 2022 API (webkitgtk-6.0) switched to plain paths.
inline std::string download_destination_from_path(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri != nullptr ? uri : std::string();
  g_free(uri);
  return out;
}
inline std::string download_destination_to_path(const char* destination) {
  if (destination == nullptr) return {};
  gchar* path = g_filename_from_uri(destination, nullptr, nullptr);
  std::string out = path != nullptr ? path : destination;
  g_free(path);
  return out;
}

// Cookies only outlive the process when the 4.x API is told where to keep them; the data
// manager's base directory alone does not do it there.
inline void persist_cookies(WebKitWebsiteDataManager* manager, const std::string& data_dir) {
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(manager);
  std::string file = data_dir + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(cookies, file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
}

}  // namespace velmora::shell::gtk::compat
