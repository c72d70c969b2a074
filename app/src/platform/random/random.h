#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmora::platform::random {

// Bytes from the operating system's cryptographically secure generator (getrandom(2)).
// Blocks only until the kernel's pool is first initialised; never returns weak bytes.
void fill(std::span<std::uint8_t> out);

// A uniformly distributed 32-bit number from the same source.
std::uint32_t next_u32();

}  // namespace velmora::platform::random
