// velmora_embed_asset <input> <output.cpp> <symbol>
//
// Compresses a file with brotli at the highest quality and writes it as a byte array
// (see byte_array_source). The program keeps the page compressed and decompresses it on each
// request, so the compression cost is paid once, here.

#include <brotli/encode.h>

#include <string>
#include <vector>

#include "tool_support.h"

namespace {

constexpr const char* kTool = "velmora_embed_asset";

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& input) {
  // The bound is 0 only for inputs too large to compress in one call.
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
  if (size == 0 && !input.empty()) throw velmora::tools::ToolError("input too large");
  std::vector<std::uint8_t> out(size == 0 ? 16 : size);
  size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             input.size(), input.data(), &size, out.data())) {
    throw velmora::tools::ToolError("brotli compression failed");
  }
  out.resize(size);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  return velmora::tools::run_tool(kTool, [&] {
    if (argc != 4) throw velmora::tools::ToolError("usage: velmora_embed_asset <input> <output.cpp> <symbol>");
    const std::vector<std::uint8_t> compressed = compress(velmora::tools::read_file(argv[1]));
    velmora::tools::write_file(argv[2],
                               velmora::tools::byte_array_source(kTool, argv[1], argv[3], compressed));
    return 0;
  });
}
