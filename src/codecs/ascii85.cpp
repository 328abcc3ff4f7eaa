/*
 * Turns base-85 digit groups into bytes, sending a short final group through the full-group
 * arithmetic after padding.
 */
#include "codecs/ascii85.h"

namespace vorn_codecs::ascii85 {

void decode_group(const std::uint8_t digits[5], std::uint8_t out[4]) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 5; ++i) v = v * 85 + digits[i];
  const std::uint32_t w = std::uint32_t(v);
  out[0] = std::uint8_t(w >> 24);
  out[1] = std::uint8_t(w >> 16);
  out[2] = std::uint8_t(w >> 8);
  out[3] = std::uint8_t(w);
}

std::size_t decode_partial(const std::uint8_t* digits, std::size_t count, std::uint8_t out[4]) {
  if (count < 2 || count > 4) return 0;
  std::uint8_t full[5];
  // Padding high keeps the leading bytes right: digits 81, 81 give 0xFF, where zeros would give
  // 0xFE.
  for (std::size_t i = 0; i < 5; ++i) full[i] = i < count ? digits[i] : 84;
  decode_group(full, out);
  return count - 1;
}

}  // namespace vorn_codecs::ascii85
