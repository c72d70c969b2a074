/*
 * Fills buffers from getrandom, looping over partial reads and retrying on EINTR. next_u32 builds
 * its number from four such bytes.
 */
#include "platform/random/random.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace velmora::platform::random {

void fill(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    done += static_cast<std::size_t>(n);
  }
}

std::uint32_t next_u32() {
  std::uint8_t b[4];
  fill(b);
  // Little-endian: the bytes 01 02 03 04 give 0x04030201.
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

}  // namespace velmora::platform::random
