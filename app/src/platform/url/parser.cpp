// The basic URL parser (URL Standard 4.4), without the state overrides that only the URL
// setters need.
#include <string>
#include <string_view>

#include "platform/url/encoding.h"
#include "platform/url/host.h"
#include "platform/url/url_record.h"

namespace velmora::platform::url::detail {
namespace {

// Bytes are read as unsigned char (0 to 255), so -1 can never be confused with input.
constexpr int kEof = -1;

enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

// The parts of the base URL the parser copies, as views into the base's href.
struct Base {
  std::string_view scheme;
  std::string_view username;
  std::string_view password;
  std::optional<std::string_view> host;
  std::optional<uint16_t> port;
  bool opaque_path;
  // Each segment is stored with a leading '/', e.g. "/a/b", and an empty list is the empty string.
  // first_segment relies on this.
  std::string_view path;
  std::optional<std::string_view> query;

  explicit Base(const Url& b)
      : scheme(b.scheme()),
        username(b.username()),
        password(b.password()),
        port(b.port()),
        opaque_path(b.has_opaque_path()),
        query(b.query()) {
    const auto& c = b.components();
    std::string_view href = b.href();
    if (c.has_host) host = href.substr(c.host_begin, c.host_end - c.host_begin);
    path = href.substr(c.path_begin, c.path_end - c.path_begin);
  }

  // path[0] of a non-opaque path, nullopt for the empty list.
  std::optional<std::string_view> first_segment() const {
    if (path.empty()) return std::nullopt;
    size_t end = path.find('/', 1);
    return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
  }
};

// Both "c:" and "c|" count. Only the ':' form is normalized.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// "C:", "C:/x" and "C:#f" qualify, while "C:x" does not, because the third code point must end the
// segment.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Only `a` is lowercased, so `b` must already be lowercase. Callers pass lowercase literals, so
// "%2E" also matches "%2e".
bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(b[i])) {
      return false;
    }
  }
  return true;
}

bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ignore_case(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.") ||
         equals_ignore_case(s, "%2e%2e");
}

// Shortening a URL's path (4.1): a file URL keeps a lone drive letter segment.
void shorten_path(UrlRecord& url) {
  if (url.path.empty()) return;
  size_t last = url.path.rfind('/');
  if (url.scheme == "file" && last == 0 &&
      is_normalized_windows_drive_letter(std::string_view(url.path).substr(1))) {
    return;
  }
  url.path.erase(last);
}

// Removes leading and trailing C0 control or space and every ASCII tab or newline; invalid
// UTF-8 becomes U+FFFD so that the rest of the parser sees scalar values only.
std::string_view preprocess(std::string_view input, std::string& storage) {
  size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string_view trimmed = input.substr(begin, end - begin);
  bool has_tab_or_newline = false;
  bool ascii = true;
  for (char ch : trimmed) {
    has_tab_or_newline |= (ch == '\t' || ch == '\n' || ch == '\r');
    ascii &= static_cast<unsigned char>(ch) < 0x80;
  }
  bool valid = ascii || is_valid_utf8(trimmed);
  if (!has_tab_or_newline && valid) return trimmed;
  std::string cleaned;
  cleaned.reserve(trimmed.size());
  for (char c : trimmed) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
  }
  storage = valid ? std::move(cleaned) : to_scalar_values(cleaned);
  return storage;
}

}  // namespace

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Returns false on any failure. `url` is filled in step by step, so after a false return it may
// hold a partial result.
bool basic_parse(std::string_view raw_input, const Url* base_url, UrlRecord& url) {
  std::string storage;
  const std::string_view in = preprocess(raw_input, storage);
  const size_t n = in.size();
  std::optional<Base> base;
  if (base_url != nullptr) base.emplace(*base_url);

  State state = State::kSchemeStart;
  std::string buffer;
  // These flags carry state across the authority, host and path states. `special` follows the
  // scheme currently in `url`.
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  bool special = false;

  auto remaining_starts_with = [&](size_t p, char ch) { return p + 1 < n && in[p + 1] == ch; };
  // End of the run of code points from `p` that a state handles one by one without a decision;
  // states take such a run in one step.
  auto run_end = [&](size_t p, auto&& ordinary) {
    while (p < n && ordinary(static_cast<unsigned char>(in[p]))) ++p;
    return p;
  };

  // p is unsigned, so "--p" at 0 wraps around and the loop's "++p" brings it back to 0. Every
  // "--p" makes the next state see the same code point again. At EOF that means the EOF itself is
  // handed on to the next state.
  for (size_t p = 0;; ++p) {
    const int c = p < n ? static_cast<unsigned char>(in[p]) : kEof;
    switch (state) {
      case State::kSchemeStart:  // scheme start state
        if (c != kEof && is_ascii_alpha(static_cast<unsigned char>(c))) {
          buffer.push_back(static_cast<char>(ascii_lower(static_cast<unsigned char>(c))));
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          --p;
        }
        break;

      case State::kScheme:  // scheme state
        if (c != kEof && (is_ascii_alphanumeric(static_cast<unsigned char>(c)) || c == '+' ||
                          c == '-' || c == '.')) {
          buffer.push_back(static_cast<char>(ascii_lower(static_cast<unsigned char>(c))));
        } else if (c == ':') {
          // `buffer` is cleared after the move because a moved-from string's contents are
          // unspecified, and later states append to it.
          url.scheme = std::move(buffer);
          buffer.clear();
          special = is_special_scheme(url.scheme);
          // "file" is checked before the special-relative case, so a file URL always takes the
          // file states.
          if (url.scheme == "file") {
            state = State::kFile;
          } else if (special && base && base->scheme == url.scheme) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (special) {
            state = State::kSpecialAuthoritySlashes;
          } else if (remaining_starts_with(p, '/')) {
            state = State::kPathOrAuthority;
            ++p;
          } else {
            url.opaque_path = true;
            url.path.clear();
            state = State::kOpaquePath;
          }
        } else {
          // Not a scheme after all: start over without one.
          buffer.clear();
          state = State::kNoScheme;
          // Setting p to the wrapped value makes the loop's increment restart at 0. The no-scheme
          // state then rereads "a/b" from its first code point.
          p = static_cast<size_t>(-1);
        }
        break;

      case State::kNoScheme:  // no scheme state
        // Without a base nothing can be resolved. An opaque-path base such as "mailto:x" only
        // accepts an input starting with '#', which keeps the base's path and query.
        if (!base || (base->opaque_path && c != '#')) return false;
        if (base->opaque_path && c == '#') {
          url.scheme = base->scheme;
          special = is_special_scheme(url.scheme);
          url.opaque_path = true;
          url.path = base->path;
          if (base->query) url.query = std::string(*base->query);
          url.fragment.emplace();
          state = State::kFragment;
        } else if (base->scheme != "file") {
          state = State::kRelative;
          --p;
        } else {
          state = State::kFile;
          --p;
        }
        break;

      case State::kSpecialRelativeOrAuthority:  // special relative or authority state
        // "//" skips both slashes, and ignore-slashes then takes any further ones. Anything else
        // is resolved against the base.
        if (c == '/' && remaining_starts_with(p, '/')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::kRelative;
          --p;
        }
        break;

      case State::kPathOrAuthority:  // path or authority state
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kRelative:  // relative state
        url.scheme = base->scheme;
        special = is_special_scheme(url.scheme);
        if (c == '/' || (special && c == '\\')) {
          state = State::kRelativeSlash;
        } else {
          url.username = base->username;
          url.password = base->password;
          if (base->host) url.host = std::string(*base->host);
          url.port = base->port;
          url.path = base->path;
          if (base->query) url.query = std::string(*base->query);
          if (c == '?') {
            url.query.emplace();
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::kFragment;
          } else if (c != kEof) {
            url.query.reset();
            shorten_path(url);
            state = State::kPath;
            --p;
          }
        }
        break;

      case State::kRelativeSlash:  // relative slash state
        // A relative path without a leading slash keeps the base's authority but not its path.
        if (special && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
        } else {
          url.username = base->username;
          url.password = base->password;
          if (base->host) url.host = std::string(*base->host);
          url.port = base->port;
          state = State::kPath;
          --p;
        }
        break;

      case State::kSpecialAuthoritySlashes:  // special authority slashes state
        state = State::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with(p, '/')) {
          ++p;
        } else {
          --p;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:  // special authority ignore slashes state
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --p;
        }
        break;

      case State::kAuthority:  // authority state
        if (c == '@') {
          // Each '@' after the first belongs to the userinfo. For "a@b@c" the username becomes
          // "a%40b" and the host becomes "c". Only the first ':' separates the password, and every
          // other byte is encoded on its own.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char bc : buffer) {
            if (bc == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            std::string& target = password_token_seen ? url.password : url.username;
            append_percent_encoded(target, std::string_view(&bc, 1), kUserinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return false;  // host-missing
          p -= buffer.size() + 1;
          buffer.clear();
          state = State::kHost;
        } else {
          size_t end = run_end(p, [&](unsigned char b) {
            return b != '@' && b != '/' && b != '?' && b != '#' && !(special && b == '\\');
          });
          buffer.append(in.substr(p, end - p));
          p = end - 1;
        }
        break;

      case State::kHost:  // host state / hostname state
        // While inside '[' ... ']', colons belong to an IPv6 literal, e.g. "[::1]:80". The run
        // stops at brackets so each one updates inside_brackets.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return false;  // host-missing
          auto host = parse_host(buffer, !special);
          if (!host) return false;
          url.host = std::move(*host);
          buffer.clear();
          state = State::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return false;  // host-missing
          auto host = parse_host(buffer, !special);
          if (!host) return false;
          url.host = std::move(*host);
          buffer.clear();
          state = State::kPathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          size_t end = run_end(p + 1, [&](unsigned char b) {
            return b != ':' && b != '/' && b != '?' && b != '#' && b != '[' && b != ']' &&
                   !(special && b == '\\');
          });
          buffer.append(in.substr(p, end - p));
          p = end - 1;
        }
        break;

      case State::kPort:  // port state
        if (c != kEof && is_ascii_digit(static_cast<unsigned char>(c))) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            // Leading zeros are stripped before the length check: "000080" is read as 80. A port
            // equal to the scheme's default is not stored, and an empty port as in "h:/" leaves
            // the port unset.
            size_t first = buffer.find_first_not_of('0');
            std::string_view digits =
                first == std::string::npos ? std::string_view() : std::string_view(buffer).substr(first);
            if (digits.size() > 5) return false;
            unsigned long port = 0;
            for (char d : digits) port = port * 10 + static_cast<unsigned long>(d - '0');
            if (port > 65535) return false;
            if (Url::default_port(url.scheme) == port) {
              url.port.reset();
            } else {
              url.port = static_cast<uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::kPathStart;
          --p;
        } else {
          // Any other code point, as in "h:8a", fails.
          return false;  // port-invalid
        }
        break;

      case State::kFile:  // file state
        url.scheme = "file";
        special = true;
        url.host.emplace();
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base && base->scheme == "file") {
          url.host = base->host ? std::optional<std::string>(*base->host) : std::nullopt;
          url.path = base->path;
          if (base->query) url.query = std::string(*base->query);
          if (c == '?') {
            url.query.emplace();
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::kFragment;
          } else if (c != kEof) {
            url.query.reset();
            if (!starts_with_windows_drive_letter(in.substr(p))) {
              shorten_path(url);
            } else {
              url.path.clear();
            }
            state = State::kPath;
            --p;
          }
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileSlash:  // file slash state
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host ? std::optional<std::string>(*base->host) : std::nullopt;
            auto first = base->first_segment();
            if (!starts_with_windows_drive_letter(in.substr(std::min(p, n))) && first &&
                is_normalized_windows_drive_letter(*first)) {
              url.path += '/';
              url.path += *first;
            }
          }
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileHost:  // file host state
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // A drive letter is not a host: the buffer carries over into the path state.
            state = State::kPath;
          } else if (buffer.empty()) {
            url.host.emplace();
            state = State::kPathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return false;
            if (*host == "localhost") host->clear();
            url.host = std::move(*host);
            buffer.clear();
            state = State::kPathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::kPathStart:  // path start state
        // A special URL's path always starts here. A leading '/' or '\' is consumed, because the
        // path state adds the '/' before each segment itself.
        if (special) {
          state = State::kPath;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query.emplace();
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::kFragment;
        } else if (c != kEof) {
          state = State::kPath;
          if (c != '/') --p;
        }
        break;

      case State::kPath:  // path state
        // Each separator or ending code point completes the buffered segment. "." and ".." (also
        // written with "%2e") are not added to the path.
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          if (is_double_dot_segment(buffer)) {
            shorten_path(url);
            // When ".." is not followed by a slash, an empty last segment remains. "/a/b/.."
            // shortens to "/a" and ends as "/a/". "/a/." likewise ends as "/a/".
            if (!slash) url.path += '/';
          } else if (is_single_dot_segment(buffer)) {
            if (!slash) url.path += '/';
          } else {
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) {
              // A leading "C|" in a file path is normalized to "C:".
              buffer[1] = ':';
            }
            url.path += '/';
            url.path += buffer;
          }
          buffer.clear();
          if (c == '?') {
            url.query.emplace();
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::kFragment;
          }
        } else {
          size_t end = run_end(p + 1, [&](unsigned char b) {
            return b != '/' && b != '?' && b != '#' && !(special && b == '\\');
          });
          // The run up to the next separator is encoded in one step, and p then points at its last
          // byte.
          append_percent_encoded(buffer, in.substr(p, end - p), kPath);
          p = end - 1;
        }
        break;

      case State::kOpaquePath:  // opaque path state
        if (c == '?') {
          url.query.emplace();
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::kFragment;
        } else if (c == ' ') {
          // A space right before the query or fragment would be lost if they were removed later.
          if (p + 1 < n && (in[p + 1] == '?' || in[p + 1] == '#')) {
            url.path += "%20";
          } else {
            url.path += ' ';
          }
        } else if (c != kEof) {
          // The run stops at each space so that every space gets the check above.
          size_t end = run_end(p + 1, [](unsigned char b) { return b != '?' && b != '#' && b != ' '; });
          append_percent_encoded(url.path, in.substr(p, end - p), kC0Control);
          p = end - 1;
        }
        break;

      case State::kQuery:  // query state
        if (c == '#') {
          url.fragment.emplace();
          state = State::kFragment;
        } else if (c != kEof) {
          size_t end = run_end(p + 1, [](unsigned char b) { return b != '#'; });
          // Special schemes use the special-query set. The run goes up to the next '#'.
          append_percent_encoded(*url.query, in.substr(p, end - p),
                                 special ? kSpecialQuery : kQuery);
          p = end - 1;
        }
        break;

      case State::kFragment:  // fragment state
        if (c != kEof) {
          // The fragment takes all remaining input in one step. Setting p to n-1 makes the next
          // iteration the EOF.
          append_percent_encoded(*url.fragment, in.substr(p), kFragment);
          p = n - 1;
        }
        break;
    }
    // Any state that moved back at EOF returns p to n-1, so EOF is processed again by the next
    // state. Host, then path start, then path is one such chain, and the loop stops only when a
    // state leaves p at n.
    if (p == n) break;  // the run that saw EOF is the last
  }
  return true;
}

}  // namespace velmora::platform::url::detail
