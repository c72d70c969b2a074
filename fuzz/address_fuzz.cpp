// libFuzzer target: normalize_address and add_to_store accept any text without crashing, and a
// stored address normalises to itself.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "frame/store.h"
#include "frame/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (!velmora::frame::is_valid_utf8(text)) return 0;  // the bridge and the file reader only pass UTF-8
  velmora::frame::Store store;
  auto added = velmora::frame::add_to_store(store, text, text);
  if (auto* instance = std::get_if<velmora::frame::Instance>(&added)) {
    auto again = velmora::frame::normalize_address(instance->address);
    auto* url = std::get_if<velmora::platform::url::Url>(&again);
    if (url == nullptr || url->href() != instance->address) std::abort();
  }
  return 0;
}
