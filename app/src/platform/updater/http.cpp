#include "platform/updater/http.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

namespace velmora::platform::updater {
namespace {

void global_init() {
  // curl_global_init is not thread-safe on every libcurl build; checks run on several threads.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  std::string* body;
  std::size_t max;
  bool overflow = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t n = size * count;
  if (sink->body->size() + n > sink->max) {
    sink->overflow = true;
    return 0;  // a short count makes libcurl end the transfer
  }
  sink->body->append(data, n);
  return n;
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Headers = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

constexpr int kMaxRedirects = 10;

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_https(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "https";
}

}  // namespace

std::string user_agent() { return std::string("velmora-updater/") + VELMORA_UPDATER_VERSION; }

std::variant<HttpResponse, HttpError> http_get(const std::string& url, const std::string& accept,
                                               std::size_t max_body, const HttpLimits& limits) {
  global_init();
  Easy easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return HttpError{"error sending request: could not create an HTTP handle"};
  CURL* h = easy.get();

  HttpResponse response;
  Sink sink{&response.body, max_body};
  char error_buffer[CURL_ERROR_SIZE] = {};
  Headers headers(curl_slist_append(nullptr, ("Accept: " + accept).c_str()), &curl_slist_free_all);
  if (!headers) return HttpError{"error sending request: out of memory"};

  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent().c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A server that accepts and then says nothing must not hold a check forever. No limit on the
  // whole request: a large package over a slow line takes as long as it takes.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall.count()));
  // Refused at once when the length is announced; otherwise the write callback stops it.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body));
  // Redirects are followed below, one by one, so that each target can be judged first.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // OpenSSL's own tools read SSL_CERT_FILE; libcurl does not, so sites with a CA of their own
  // (and the tests) would otherwise have no way to bring it.
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(h, CURLOPT_CAINFO, ca);

  // Release servers hand packages out through redirects. A request that began on https stays
  // there: a redirect to anything else would let the answer travel without TLS.
  std::string current = url;
  for (int hops = 0;; ++hops) {
    response = HttpResponse{};
    sink.overflow = false;
    error_buffer[0] = '\0';
    curl_easy_setopt(h, CURLOPT_URL, current.c_str());
    CURLcode rc = curl_easy_perform(h);
    if (sink.overflow || rc == CURLE_FILESIZE_EXCEEDED)
      return HttpError{"error decoding response body for url (" + current + "): the body is larger than " +
                       std::to_string(max_body) + " bytes"};
    if (rc != CURLE_OK) {
      std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
      return HttpError{"error sending request for url (" + current + "): " + detail};
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    char* location = nullptr;
    if (!is_redirect(response.status) || curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) != CURLE_OK ||
        location == nullptr)
      return response;
    std::string next = location;
    if (hops == kMaxRedirects)
      return HttpError{"error following redirect for url (" + current + "): more than " +
                       std::to_string(kMaxRedirects) + " redirects"};
    if (is_https(url) && !is_https(next))
      return HttpError{"error following redirect for url (" + current + "): the redirect to " + next +
                       " leaves https"};
    current = std::move(next);
  }
}

std::string status_text(long status) {
  // The standard reason phrases; HTTP/2 responses carry none of their own.
  static constexpr std::pair<long, const char*> reasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  std::string text = std::to_string(status);
  for (const auto& [code, reason] : reasons)
    if (code == status) return text + " " + reason;
  return text;
}

}  // namespace velmora::platform::updater
