// libFuzzer target: unpacking any package into a temporary folder. Whatever the input, nothing
// is written beside that folder and every link that was written resolves inside it. Input
// that is not gzip is compressed first, so the fuzzer works on the tar structure itself.

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/updater/package.h"

namespace fs = std::filesystem;
using velmora::platform::updater::unpack;

namespace {

std::vector<std::uint8_t> gzip(const std::uint8_t* data, std::size_t size) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> out(deflateBound(&z, size) + 32);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Made once per process and removed at its exit; never destroyed before that handler runs.
const fs::path& sandbox() {
  static const fs::path* path = [] {
    std::string pattern = (fs::temp_directory_path() / "velmora-package-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    auto* made = new fs::path(fs::canonical(pattern));
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(sandbox(), ignored);
    });
    return made;
  }();
  return *path;
}

bool inside(const fs::path& path, const fs::path& root) {
  auto rel = path.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> package;
  if (size >= 2 && data[0] == 0x1f && data[1] == 0x8b)
    package.assign(data, data + size);
  else
    package = gzip(data, size);

  const fs::path root = sandbox();
  const fs::path destination = root / "dest";
  fs::create_directory(destination);
  (void)unpack(package, destination);

  for (const auto& entry : fs::directory_iterator(root))
    if (entry.path() != destination) std::abort();  // written beside the destination
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(destination, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_symlink() && !inside(fs::weakly_canonical(it->path(), ec), destination)) std::abort();
    auto type = fs::symlink_status(it->path()).type();
    if (type != fs::file_type::regular && type != fs::file_type::directory && type != fs::file_type::symlink)
      std::abort();
  }
  fs::remove_all(destination);
  return 0;
}
