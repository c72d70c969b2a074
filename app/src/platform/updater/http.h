#pragma once

// A blocking HTTPS GET on libcurl, as the updater needs it: certificate and host-name checks
// always on, the system trust store or the CA file named by SSL_CERT_FILE, redirects followed
// (at most 10), except one that would take a request begun on https anywhere else.

#include <chrono>
#include <cstddef>
#include <string>
#include <variant>

namespace velmora::platform::updater {

// How long a request may wait: for its connection (TCP and the TLS handshake together), and,
// once connected, through a stretch in which not a single byte arrives.
struct HttpLimits {
  std::chrono::seconds connect{30};
  std::chrono::seconds stall{60};
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

struct HttpError {
  std::string message;
};

// `accept` becomes the Accept header. A body longer than `max_body` bytes ends the request
// with an error: every byte comes from outside and is held in memory. So does a request that
// goes past one of `limits`.
std::variant<HttpResponse, HttpError> http_get(const std::string& url, const std::string& accept, std::size_t max_body,
                                               const HttpLimits& limits = {});

// "404 Not Found": the status code and its standard reason phrase (HTTP/2 carries none).
std::string status_text(long status);

// The User-Agent of every request: the updater and its version.
std::string user_agent();

}  // namespace velmora::platform::updater
