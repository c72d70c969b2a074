// libFuzzer target: any response body is either refused with a message or read into a manifest
// whose invariants hold (a package for every platform entry, or one at the top level).

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/updater/manifest.h"

using namespace velmora::platform::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<char[]> buffer(new char[size]);
  std::copy(data, data + size, buffer.get());
  const std::string_view input(buffer.get(), size);

  auto result = parse_manifest(input);
  if (auto* error = std::get_if<ManifestError>(&result)) {
    if (error->message.empty()) std::abort();
  } else {
    const auto& m = std::get<Manifest>(result);
    if (!m.platforms && (!m.url || !m.signature)) std::abort();
    if (m.pub_date && rfc3339_error(*m.pub_date)) std::abort();
  }
  (void)rfc3339_error(input);
  return 0;
}
