/*
 * Serves embedded assets that are stored Brotli-compressed: a path is found by exact match, and
 * that entry is decompressed on each request. resolve_asset tries the path with page suffixes
 * before falling back to /index.html. The file also holds the wildcard matcher that the bridge
 * uses for grant patterns.
 */
#include <brotli/decode.h>

#include "shell/context.h"

namespace velmora::shell {

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::get(std::string_view path) const {
  for (const auto& entry : entries_) {
    if (entry.path != path) continue;
    std::vector<std::uint8_t> out;
    out.reserve(entry.brotli.size());
    // A fresh decoder is made for each call and destroyed before the result is examined.
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return std::nullopt;
    const std::uint8_t* next_in = entry.brotli.data();
    std::size_t avail_in = entry.brotli.size();
    BrotliDecoderResult result;
    do {
      std::uint8_t chunk[16384];
      std::uint8_t* next_out = chunk;
      std::size_t avail_out = sizeof chunk;
      result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      out.insert(out.end(), chunk, next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(state);
    // Truncated data stops at NEEDS_MORE_INPUT: no partial page is ever handed out.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> resolve_asset(const EmbeddedAssets& assets, std::string_view path) {
  std::string p(path);
  // For "/docs" the order is "/docs", "/docs.html", "/docs/index.html", then "/index.html".
  for (const std::string& candidate : {p, p + ".html", p + "/index.html", std::string("/index.html")})
    if (auto hit = assets.get(candidate)) return hit;
  return std::nullopt;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative wildcard match with one backtrack point for the last '*'.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace velmora::shell
