#pragma once
// Fast non-cryptographic hashing for the name table and dictionary maps.
// Quality matters only as far as open addressing needs well-spread low bits.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorn_core::hash {

// Final avalanche: every input bit affects every output bit.
inline std::uint64_t mix64(std::uint64_t x) noexcept {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  x ^= x >> 33;
  return x;
}

inline std::uint64_t hash_bytes(const void* data, std::size_t n) noexcept {
  const auto* p = static_cast<const unsigned char*>(data);
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ (static_cast<std::uint64_t>(n) * 0xC2B2AE3D27D4EB4Full);
  while (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h ^= w * 0x87C37B91114253D5ull;
    h = std::rotl(h, 31) * 0x4CF5AD432745937Full;
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    h ^= w * 0x87C37B91114253D5ull;
    h = std::rotl(h, 27) * 0x4CF5AD432745937Full;
  }
  return mix64(h);
}

}  // namespace vorn_core::hash
