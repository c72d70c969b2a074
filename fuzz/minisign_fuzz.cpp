// libFuzzer target: decoding minisign public keys and signature files from any text, and
// verifying whatever decodes. The input is split at its first NUL into key text and signature
// text, so both decoders see both halves.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/updater/minisign.h"

using namespace velmora::platform::updater::minisign;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<char[]> buffer(new char[size]);
  std::copy(data, data + size, buffer.get());
  const std::string_view input(buffer.get(), size);
  auto nul = input.find('\0');
  std::string_view key_text = input.substr(0, nul);
  std::string_view sig_text = nul == std::string_view::npos ? input : input.substr(nul + 1);

  auto key = decode_public_key(key_text);
  auto sig = decode_signature(sig_text);
  (void)decode_signature(key_text);
  (void)decode_public_key(sig_text);
  if (auto* k = std::get_if<PublicKey>(&key)) {
    if (auto* s = std::get_if<Signature>(&sig)) {
      auto bytes = reinterpret_cast<const std::uint8_t*>(input.data());
      // A forged signature over fuzzer data would be a break of Ed25519: never accepted.
      if (!verify(*k, *s, {bytes, input.size()})) std::abort();
    }
  }
  return 0;
}
