// The URL record the parser fills in, and its conversion to and from the compact Url.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/url/url.h"

namespace velmora::platform::url {

namespace detail {

bool is_special_scheme(std::string_view scheme);

// A URL as the URL Standard describes it, one string per component. The path list is kept
// serialized: each segment is preceded by '/', so the empty list is "" and the list holding one
// empty segment is "/". Segments never contain '/', which keeps this unambiguous.
struct UrlRecord {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;
  std::optional<uint16_t> port;
  bool opaque_path = false;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// Runs the basic URL parser. Returns false on failure.
bool basic_parse(std::string_view input, const Url* base, UrlRecord& url);

}  // namespace detail

// Has access to Url's representation.
struct UrlBuilder {
  static Url build(const detail::UrlRecord& record);
  static detail::UrlRecord record(const Url& url);
};

}  // namespace velmora::platform::url
