// libFuzzer target: any input either fails to parse or gives a URL whose serialization parses
// back to itself, and the form-urlencoded parser and serializer round-trip.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/url/url.h"

using velmora::platform::url::Url;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so the sanitizer catches any read past the end.
  std::unique_ptr<char[]> buffer(new char[size]);
  std::copy(data, data + size, buffer.get());
  const std::string_view input(buffer.get(), size);

  if (auto url = Url::parse(input)) {
    auto again = Url::parse(url->href());
    if (!again || again->href() != url->href()) std::abort();
    (void)url->origin();
    if (auto relative = Url::parse(input, &*url); relative) (void)relative->href();
  }
  auto pairs = velmora::platform::url::form_urlencoded_parse(input);
  auto text = velmora::platform::url::form_urlencoded_serialize(pairs);
  if (velmora::platform::url::form_urlencoded_parse(text) != pairs) std::abort();
  return 0;
}
