// WHATWG URL: parsing, serialization, origins and the application/x-www-form-urlencoded format.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::platform::url {

// A parsed URL. The serialization (href) is kept in one buffer; every component is a view into it
// through offsets, so the getters allocate only where the result is composed (host(), origin()).
class Url {
 public:
  // Runs the basic URL parser on `input`, relative to `base` when one is given.
  // Returns nullopt where the parser returns failure.
  static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

  const std::string& href() const { return href_; }
  // Serialized origin; "null" for opaque origins.
  std::string origin() const;

  std::string_view scheme() const { return view(0, c_.scheme_end); }
  std::string protocol() const { return std::string(view(0, c_.scheme_end + 1)); }
  std::string_view username() const { return view(c_.username_begin, c_.username_end); }
  std::string_view password() const { return view(c_.password_begin, c_.password_end); }

  bool has_host() const { return c_.has_host; }
  // The serialized host alone, nullopt when the host is null. "" is the empty host.
  std::optional<std::string> host_text() const;
  std::string host() const;      // host[:port], "" when the host is null
  std::string hostname() const;  // host, "" when the host is null
  std::optional<uint16_t> port() const { return port_; }

  std::string pathname() const { return std::string(view(c_.path_begin, c_.path_end)); }
  std::string search() const;
  std::optional<std::string_view> query() const;
  std::string hash() const;
  std::optional<std::string_view> fragment() const;

  bool is_special() const { return special_; }
  bool has_opaque_path() const { return opaque_path_; }

  // Replaces the query. `q` is taken as already encoded; code points that could not stand in a
  // query of this URL (such as '#') are still percent-encoded so that href re-parses to the same URL.
  void set_query(std::optional<std::string_view> q);

  static std::optional<uint16_t> default_port(std::string_view scheme);

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

  // Offsets of the components within href. Ends are exclusive; the separators between the
  // components (":", "//", "@", ":port", "?", "#") lie outside the ranges.
  struct Components {
    uint32_t scheme_end = 0;  // href[scheme_end] == ':'
    uint32_t username_begin = 0, username_end = 0;
    uint32_t password_begin = 0, password_end = 0;
    uint32_t host_begin = 0, host_end = 0;
    uint32_t path_begin = 0, path_end = 0;
    uint32_t query_begin = 0, query_end = 0;  // valid when has_query
    uint32_t fragment_begin = 0;              // valid when has_fragment; runs to the end
    bool has_host = false;
    bool has_query = false;
    bool has_fragment = false;
  };
  const Components& components() const { return c_; }

 private:
  friend struct UrlBuilder;
  Url() = default;
  std::string_view view(uint32_t begin, uint32_t end) const {
    return std::string_view(href_).substr(begin, end - begin);
  }

  std::string href_;
  Components c_;
  std::optional<uint16_t> port_;
  bool special_ = false;
  bool opaque_path_ = false;
};

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded parser: '+' is a space, percent-sequences are decoded, and
// bytes that do not form UTF-8 become U+FFFD.
FormPairs form_urlencoded_parse(std::string_view input);
// application/x-www-form-urlencoded serializer: space becomes '+', ASCII alphanumerics and
// "*-._" stay, everything else is percent-encoded as UTF-8.
std::string form_urlencoded_serialize(const FormPairs& pairs);
// Appends `pairs` to the URL's query the way URLSearchParams.append does to the end of the
// list: a null query becomes one, pairs are joined to a non-empty query with '&'. The fragment
// is left as it is. Appending no pairs leaves the URL unchanged.
void append_query_pairs(Url& url, const FormPairs& pairs);

}  // namespace velmora::platform::url
