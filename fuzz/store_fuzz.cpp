// libFuzzer target: the strict store reader never crashes, and whatever it accepts is written
// and read back unchanged.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "frame/store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<char[]> buffer(new char[size]);
  std::copy(data, data + size, buffer.get());
  auto store = velmora::frame::parse_store_file(std::string_view(buffer.get(), size));
  if (store) {
    auto again = velmora::frame::parse_store_file(velmora::frame::store_file_text(*store));
    if (!again || !(*again == *store)) std::abort();
  }
  return 0;
}
