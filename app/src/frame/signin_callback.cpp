// The pure half of the sign-in listener: the browser URL, the decision on one received
// request, and the answer bytes. No sockets here, so every rule can be tested and fuzzed.

#include <optional>

#include "frame/signin.h"
#include "platform/url/encoding.h"

namespace velmora::frame {

namespace url = platform::url;

namespace {

constexpr std::string_view SUCCESS_PAGE =
    "<!doctype html><meta charset=utf-8><title>Velmora</title><body style=\""
    "font:18px system-ui;max-width:30em;margin:15vh auto;padding:0 1em"
    "\"><h1>Angemeldet</h1><p>Du kannst dieses Fenster schließen und zu Velmora zurückgehen.</p>";
constexpr std::string_view REFUSAL_BODY = "Nicht gefunden";

// The first line without its line feed and one carriage return before it.
std::string_view first_line(std::string_view text) {
  std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return text;
  std::string_view line = text.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool is_hex_token(std::string_view token) {
  if (token.size() != TOKEN_HEX_LENGTH) return false;
  for (unsigned char c : token)
    if (!url::detail::is_ascii_hex(c)) return false;
  return true;
}

}  // namespace

std::string lower_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

url::Url signin_browser_url(const url::Url& start_url, std::uint16_t port, std::string_view nonce) {
  url::Url out = start_url;
  url::append_query_pairs(
      out, {{std::string(APP_PORT_KEY), std::to_string(port)}, {std::string(APP_NONCE_KEY), std::string(nonce)}});
  return out;
}

CallbackDecision decide_callback(std::string_view request, std::string_view expected_nonce) {
  const std::string text = url::detail::to_scalar_values(request);
  const std::string_view line = first_line(text);
  if (!line.starts_with("GET ")) return {};
  std::string_view target = line.substr(4);
  target = target.substr(0, target.find(' '));

  // Only the path and the query count; the listener's port is not part of the URL.
  auto parsed = url::Url::parse("http://127.0.0.1" + std::string(target));
  if (!parsed) return {};

  CallbackDecision refused{CallbackDecision::Kind::Refused, {}};
  if (parsed->pathname() != CALLBACK_PATH) return refused;
  std::optional<std::string> token;
  std::optional<std::string> nonce;
  for (auto& [name, value] : url::form_urlencoded_parse(parsed->query().value_or(std::string_view()))) {
    if (name == CALLBACK_TOKEN_KEY)
      token = std::move(value);
    else if (name == CALLBACK_NONCE_KEY)
      nonce = std::move(value);
  }
  if (!nonce || !constant_time_equal(*nonce, expected_nonce)) return refused;
  if (!token || !is_hex_token(*token)) return refused;
  return {CallbackDecision::Kind::Accepted, std::move(*token)};
}

std::string callback_answer(bool accepted) {
  const std::string_view status = accepted ? "200 OK" : "404 Not Found";
  const std::string_view body = accepted ? SUCCESS_PAGE : REFUSAL_BODY;
  std::string out = "HTTP/1.1 ";
  out += status;
  out +=
      "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n"
      "Content-Length: ";
  out += std::to_string(body.size());
  out += "\r\n\r\n";
  out += body;
  return out;
}

std::string magic_link_text(std::string_view origin, std::string_view token) {
  std::string out(origin);
  out += "/magic.php?token=";
  out += token;
  out += "&app=1";
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // The length is no secret: every nonce has 32 characters.
  if (a.size() != b.size()) return false;
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace velmora::frame
