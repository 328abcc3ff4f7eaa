#pragma once
// zlib streams made for the PDF reader's tests and benchmarks.

#include <cstdint>
#include <span>
#include <vector>

#include "codecs/flate.h"

namespace vorn_test {

// The data deflated in the zlib format at level 6.
inline std::vector<std::uint8_t> zlib_compress(std::span<const std::uint8_t> data) {
  // Deflate never grows data by more than a few bytes per 16 KiB block.
  vorn_codecs::Deflater d(6);
  std::vector<std::uint8_t> out(data.size() + data.size() / 8 + 64);
  const auto r = d.deflate(data.data(), data.size(), out.data(), out.size(), true);
  out.resize(r.status == vorn_codecs::FlateStatus::StreamEnd ? r.produced : 0);
  return out;
}

}  // namespace vorn_test
