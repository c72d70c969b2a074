// libFuzzer target: the sign-in listener's decision on one received request never crashes,
// accepts only a GET request with the right nonce and a token of 64 hexadecimal digits, and
// what it accepts makes a magic-link address that parses and carries the token unchanged.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "frame/signin.h"

namespace frame = velmora::frame;
namespace url = velmora::platform::url;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so the sanitizer catches any read past the end.
  const std::size_t request_size = std::min(size, frame::CALLBACK_REQUEST_LIMIT);
  std::unique_ptr<char[]> buffer(new char[request_size]);
  std::copy(data, data + request_size, buffer.get());
  const std::string_view request(buffer.get(), request_size);
  constexpr std::string_view nonce = "0123456789abcdef0123456789abcdef";

  auto decision = frame::decide_callback(request, nonce);
  using Kind = frame::CallbackDecision::Kind;
  if (decision.kind != Kind::Accepted) {
    if (!decision.token.empty()) std::abort();
    if (decision.kind == Kind::Refused && !request.starts_with("GET ")) std::abort();
    return 0;
  }
  if (!request.starts_with("GET ")) std::abort();
  // Acceptance hangs on the nonce: the same request is refused for another attempt's nonce.
  if (frame::decide_callback(request, "0123456789abcdef0123456789abcde0").kind != Kind::Refused) std::abort();
  if (decision.token.size() != frame::TOKEN_HEX_LENGTH) std::abort();
  for (char c : decision.token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) std::abort();
  auto link = url::Url::parse(frame::magic_link_text("https://team.example:8443", decision.token));
  if (!link || link->pathname() != "/magic.php") std::abort();
  auto pairs = url::form_urlencoded_parse(link->query().value_or(""));
  if (pairs != url::FormPairs{{"token", decision.token}, {"app", "1"}}) std::abort();
  return 0;
}
