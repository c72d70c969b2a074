// The asset protocol: velmora://localhost/<path> serves the embedded assets. The response is
// built with WebKitURISchemeResponse so that it carries no headers of its own (in particular
// no Content-Security-Policy).

#include "shell/gtk/runtime.h"

namespace velmora::shell::gtk {

namespace {

// Picks the type by the path's ending, taking the first match in table order. For example,
// "/app.js" gives text/javascript and "/data.bin" falls back to application/octet-stream.
std::string_view mime_type(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
  };
  for (auto [extension, type] : types)
    if (path.ends_with(extension)) return type;
  return "application/octet-stream";
}

// Which asset resolve_asset() answers a path with, so that the content type follows the file
// that is actually served (the address "/" shows "/index.html").
std::string served_path(const EmbeddedAssets& assets, const std::string& path) {
  // Scans every entry for each candidate, so at most three full passes are made.
  auto has = [&](const std::string& candidate) {
    for (const auto& entry : assets.entries())
      if (entry.path == candidate) return true;
    return false;
  };
  // Candidates are tried in this order: for "/docs" that is "/docs", then "/docs.html", then
  // "/docs/index.html".
  for (const std::string& candidate : {path, path + ".html", path + "/index.html"})
    if (has(candidate)) return candidate;
  return "/index.html";
}

// Ends the request as not found with the message. The GError is freed right after the request is
// finished with it.
void fail(WebKitURISchemeRequest* request, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

void GtkRuntime::serve_asset(WebKitURISchemeRequest* request) {
  try {
    // An unparsable address or one without a host leaves host empty, which the check below
    // refuses.
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
    std::string host = uri != nullptr && g_uri_get_host(uri) != nullptr ? g_uri_get_host(uri) : "";
    if (uri != nullptr) g_uri_unref(uri);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    // An empty or missing path is treated as "/", and escapes are decoded, so "/a%20b.html" looks
    // up "/a b.html". A failed decoding leaves path empty.
    gchar* decoded = g_uri_unescape_string(raw_path != nullptr && *raw_path != '\0' ? raw_path : "/", nullptr);
    std::string path = decoded != nullptr ? decoded : "";
    g_free(decoded);
    if (host != "localhost" || path.empty()) return fail(request, "no asset at this address");

    auto content = resolve_asset(context().embedded_assets, path);
    if (!content) return fail(request, "no asset " + path);
    // g_bytes_new copies the asset, so the stream does not depend on content after this call.
    GBytes* bytes = g_bytes_new(content->data(), content->size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(content->size()));
    // The type follows the path served_path picks, not the address itself.
    std::string type(mime_type(served_path(context().embedded_assets, path)));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The request has been finished with the response, so the three local references are dropped.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  } catch (const std::exception& e) {
    fail(request, e.what());
  }
}

}  // namespace velmora::shell::gtk
