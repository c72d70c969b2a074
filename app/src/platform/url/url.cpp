/*
 * Builds the compact Url by serializing a parsed UrlRecord into one href string and recording
 * where each component lands, then reads components back out as views over that string. Url::parse
 * runs the basic parser into a record and hands it to UrlBuilder::build. UrlBuilder::record turns
 * a Url back into a record, so set_query edits the record and rebuilds, which replaces href and
 * every offset together. The getters rely on the separators build writes: '?' sits just before
 * query_begin and '#' just before fragment_begin.
 */
#include "platform/url/url.h"

#include "platform/url/encoding.h"
#include "platform/url/url_record.h"

namespace velmora::platform::url {

using detail::UrlRecord;

namespace {

// Offset at which the next appended character will land, i.e. the current length of href.
uint32_t pos(const std::string& s) { return static_cast<uint32_t>(s.size()); }

}  // namespace

// The URL serializer (4.5), recording where each component lands.
Url UrlBuilder::build(const UrlRecord& r) {
  Url u;
  std::string& h = u.href_;
  Url::Components& c = u.c_;
  // The extra 16 covers separators and port digits; reserve only sizes the buffer, and later
  // appends still grow it if needed.
  h.reserve(r.scheme.size() + r.username.size() + r.password.size() +
            (r.host ? r.host->size() : 0) + r.path.size() + (r.query ? r.query->size() : 0) +
            (r.fragment ? r.fragment->size() : 0) + 16);
  h = r.scheme;
  c.scheme_end = pos(h);
  h.push_back(':');
  // With no host, every credential and host range collapses to an empty range just after ':', so
  // username(), password() and hostname() return "".
  c.username_begin = c.username_end = c.password_begin = c.password_end = pos(h);
  c.host_begin = c.host_end = pos(h);
  if (r.host) {
    c.has_host = true;
    h += "//";
    c.username_begin = pos(h);
    h += r.username;
    c.username_end = c.password_begin = c.password_end = pos(h);
    if (!r.password.empty()) {
      h.push_back(':');
      c.password_begin = pos(h);
      h += r.password;
      c.password_end = pos(h);
    }
    if (!r.username.empty() || !r.password.empty()) h.push_back('@');
    c.host_begin = pos(h);
    h += *r.host;
    c.host_end = pos(h);
    // The port is written into href but gets no offsets; it is kept in port_, and host() appends
    // it again.
    if (r.port) {
      h.push_back(':');
      h += std::to_string(*r.port);
    }
  } else if (!r.opaque_path && r.path.size() > 1 && r.path[0] == '/' && r.path[1] == '/') {
    // Without a host, a path starting with an empty segment would read as "//host".
    h += "/.";
  }
  // The "/." prefix lies before path_begin, so with scheme web, no host and path "//x", href is
  // "web:/.//x" while pathname() is still "//x".
  c.path_begin = pos(h);
  h += r.path;
  c.path_end = c.query_begin = c.query_end = pos(h);
  if (r.query) {
    c.has_query = true;
    h.push_back('?');
    c.query_begin = pos(h);
    h += *r.query;
    c.query_end = pos(h);
  }
  // fragment_begin is set even without a fragment; fragment() and hash() check has_fragment before
  // using it.
  c.fragment_begin = pos(h);
  if (r.fragment) {
    c.has_fragment = true;
    h.push_back('#');
    c.fragment_begin = pos(h);
    h += *r.fragment;
  }
  u.port_ = r.port;
  u.special_ = detail::is_special_scheme(r.scheme);
  u.opaque_path_ = r.opaque_path;
  return u;
}

UrlRecord UrlBuilder::record(const Url& u) {
  UrlRecord r;
  r.scheme = std::string(u.scheme());
  r.username = std::string(u.username());
  r.password = std::string(u.password());
  r.host = u.host_text();
  r.port = u.port_;
  r.opaque_path = u.opaque_path_;
  r.path = u.pathname();
  if (auto q = u.query()) r.query = std::string(*q);
  if (auto f = u.fragment()) r.fragment = std::string(*f);
  return r;
}

std::optional<Url> Url::parse(std::string_view input, const Url* base) {
  UrlRecord record;
  if (!detail::basic_parse(input, base, record)) return std::nullopt;
  return UrlBuilder::build(record);
}

std::optional<uint16_t> Url::default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::optional<std::string> Url::host_text() const {
  if (!c_.has_host) return std::nullopt;
  return std::string(view(c_.host_begin, c_.host_end));
}

std::string Url::hostname() const { return std::string(view(c_.host_begin, c_.host_end)); }

std::string Url::host() const {
  std::string out = hostname();
  if (c_.has_host && port_) {
    out.push_back(':');
    out += std::to_string(*port_);
  }
  return out;
}

std::optional<std::string_view> Url::query() const {
  if (!c_.has_query) return std::nullopt;
  return view(c_.query_begin, c_.query_end);
}

std::string Url::search() const {
  // query_begin - 1 is the '?' that build wrote, so query "a=1" gives "?a=1", and an empty query
  // gives "" just like a null one.
  if (!c_.has_query || c_.query_begin == c_.query_end) return "";
  return std::string(view(c_.query_begin - 1, c_.query_end));
}

std::optional<std::string_view> Url::fragment() const {
  if (!c_.has_fragment) return std::nullopt;
  return std::string_view(href_).substr(c_.fragment_begin);
}

std::string Url::hash() const {
  if (!c_.has_fragment || c_.fragment_begin == href_.size()) return "";
  return href_.substr(c_.fragment_begin - 1);
}

// Origin (HTML's origin of a URL, as the URL Standard defines it in 4.7).
std::string Url::origin() const {
  std::string_view s = scheme();
  if (s == "blob") {
    // The origin of the URL the blob URL wraps, when that is an HTTP(S) URL.
    auto inner = Url::parse(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) {
      return inner->origin();
    }
    return "null";
  }
  if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
    std::string out(s);
    out += "://";
    out += host();
    return out;
  }
  return "null";
}

void Url::set_query(std::optional<std::string_view> q) {
  UrlRecord r = UrlBuilder::record(*this);
  if (q) {
    std::string encoded;
    encoded.reserve(q->size());
    detail::append_percent_encoded(encoded, *q,
                                   special_ ? detail::kSpecialQuery : detail::kQuery);
    r.query = std::move(encoded);
  } else {
    r.query.reset();
  }
  *this = UrlBuilder::build(r);
}

}  // namespace velmora::platform::url
