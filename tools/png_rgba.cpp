// velmora_png_rgba --size <W>x<H> [--raw] <input.png> <output> [<symbol>]
//
// Decodes a PNG to 8-bit RGBA, rows from the top, 4 bytes per pixel (red, green, blue, alpha),
// whatever the file's colour type, bit depth or interlacing. The image must have the given
// size. Writes the pixels as a byte array in a C++ source (see byte_array_source), or with
// --raw as the bare bytes (which is what the tool's own tests compare).
//
// No gamma or colour-space conversion is applied: the bytes are the stored samples, which is
// what a window icon expects and what other decoders (ImageMagick's rgba: output) give too.

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tool_support.h"

namespace {

using velmora::tools::ToolError;

constexpr const char* kTool = "velmora_png_rgba";

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct ReadState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~ReadState() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void on_warning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp. This frame holds no object with a destructor, so jumping
// back into it skips nothing; the buffers live in the caller. Returns libpng's message, or
// nullptr on success.
const char* decode(ReadState& s, std::FILE* file, Image& image, std::vector<png_bytep>& rows) {
  static thread_local char message[256];
  png_set_error_fn(s.png, message, [](png_structp png, png_const_charp text) {
    char* out = static_cast<char*>(png_get_error_ptr(png));
    std::snprintf(out, sizeof message, "%s", text);
    png_longjmp(png, 1);
  }, on_warning);
  if (setjmp(png_jmpbuf(s.png))) return message;

  png_init_io(s.png, file);
  png_read_info(s.png, s.info);
  const png_byte color_type = png_get_color_type(s.png, s.info);
  const png_byte bit_depth = png_get_bit_depth(s.png, s.info);
  const bool has_trns = png_get_valid(s.png, s.info, PNG_INFO_tRNS) != 0;

  if (bit_depth == 16) png_set_scale_16(s.png);
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s.png);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(s.png);
  if (has_trns) png_set_tRNS_to_alpha(s.png);
  if (!(color_type & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(s.png);
  if (!(color_type & PNG_COLOR_MASK_ALPHA) && !has_trns) png_set_add_alpha(s.png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(s.png);
  png_read_update_info(s.png, s.info);

  image.width = png_get_image_width(s.png, s.info);
  image.height = png_get_image_height(s.png, s.info);
  if (png_get_rowbytes(s.png, s.info) != std::size_t{image.width} * 4) {
    std::snprintf(message, sizeof message, "unexpected row size after conversion to RGBA");
    return message;
  }
  image.rgba.resize(std::size_t{image.width} * image.height * 4);
  rows.resize(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) rows[y] = image.rgba.data() + std::size_t{y} * image.width * 4;
  png_read_image(s.png, rows.data());
  png_read_end(s.png, nullptr);
  return nullptr;
}

Image read_png(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) throw ToolError("cannot open " + path + ": " + std::strerror(errno));
  png_byte signature[8];
  if (std::fread(signature, 1, sizeof signature, file.get()) != sizeof signature ||
      png_sig_cmp(signature, 0, sizeof signature) != 0) {
    throw ToolError(path + ": not a PNG file");
  }
  ReadState s;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (s.png) s.info = png_create_info_struct(s.png);
  if (!s.png || !s.info) throw ToolError("out of memory");
  png_set_sig_bytes(s.png, sizeof signature);

  Image image;
  std::vector<png_bytep> rows;
  if (const char* error = decode(s, file.get(), image, rows)) throw ToolError(path + ": " + error);
  return image;
}

bool parse_size(const std::string& text, std::uint32_t& width, std::uint32_t& height) {
  unsigned w = 0, h = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%ux%u%c", &w, &h, &tail) != 2 || w == 0 || h == 0) return false;
  width = w;
  height = h;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  return velmora::tools::run_tool(kTool, [&] {
    const char* usage = "usage: velmora_png_rgba --size <W>x<H> [--raw] <input.png> <output> [<symbol>]";
    std::uint32_t width = 0, height = 0;
    bool raw = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
      std::string arg = argv[i];
      if (arg == "--size" && i + 1 < argc) {
        if (!parse_size(argv[++i], width, height)) throw ToolError(usage);
      } else if (arg == "--raw") {
        raw = true;
      } else {
        args.push_back(std::move(arg));
      }
    }
    if (width == 0 || args.size() != (raw ? 2u : 3u)) throw ToolError(usage);

    const Image image = read_png(args[0]);
    if (image.width != width || image.height != height) {
      throw ToolError(args[0] + ": " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                      ", expected " + std::to_string(width) + "x" + std::to_string(height));
    }
    if (raw) {
      velmora::tools::write_file(args[1], std::string_view(reinterpret_cast<const char*>(image.rgba.data()),
                                                           image.rgba.size()));
    } else {
      velmora::tools::write_file(args[1], velmora::tools::byte_array_source(kTool, args[0], args[2], image.rgba));
    }
    return 0;
  });
}
