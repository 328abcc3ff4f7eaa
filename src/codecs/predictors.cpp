#include "codecs/predictors.h"

#include <algorithm>
#include <cstdlib>

namespace vorn_codecs::predictors {

std::optional<PredictorGeometry> predictor_geometry(std::uint64_t columns, std::uint64_t colors,
                                                    std::uint64_t bits_per_component) {
  std::uint64_t pixel_bits = 0, row_bits = 0;
  if (__builtin_mul_overflow(colors, bits_per_component, &pixel_bits)) return std::nullopt;
  if (__builtin_mul_overflow(pixel_bits, columns, &row_bits)) return std::nullopt;
  PredictorGeometry g;
  // (x + 7) / 8 without the addition that could overflow.
  g.row_length = row_bits / 8 + (row_bits % 8 != 0);
  g.pixel_distance = pixel_bits / 8 + (pixel_bits % 8 != 0);
  return g;
}

void apply_png_predictor(std::uint8_t type, std::span<std::uint8_t> row, std::span<const std::uint8_t> prev,
                         std::size_t d) {
  const std::size_t n = row.size();
  const bool has_prev = prev.size() >= n;
  std::uint8_t* x = row.data();
  switch (type) {
    case 1:
      for (std::size_t i = d; i < n; ++i) x[i] = std::uint8_t(x[i] + x[i - d]);
      break;
    case 2:
      if (has_prev)
        for (std::size_t i = 0; i < n; ++i) x[i] = std::uint8_t(x[i] + prev[i]);
      break;
    case 3:
      for (std::size_t i = 0; i < n; ++i) {
        const unsigned left = i >= d ? x[i - d] : 0;
        const unsigned up = has_prev ? prev[i] : 0;
        x[i] = std::uint8_t(x[i] + ((left + up) >> 1));
      }
      break;
    case 4:
      for (std::size_t i = 0; i < n; ++i) {
        const int a = i >= d ? x[i - d] : 0;
        const int b = has_prev ? prev[i] : 0;
        const int c = (has_prev && i >= d) ? prev[i - d] : 0;
        const int p = a + b - c;
        const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        x[i] = std::uint8_t(x[i] + pred);
      }
      break;
    default: break;
  }
}

namespace {

// Sample i of `bits` bits (1 to 7), most significant bit first.
unsigned tiff_sample(const std::uint8_t* row, std::uint64_t i, unsigned bits) {
  unsigned v = 0;
  for (std::uint64_t b = i * bits, end = b + bits; b < end; ++b) v = (v << 1) | ((row[b >> 3] >> (7 - (b & 7))) & 1u);
  return v;
}

void tiff_set_sample(std::uint8_t* row, std::uint64_t i, unsigned bits, unsigned v) {
  for (std::uint64_t k = 0, b = i * bits; k < bits; ++k, ++b) {
    const unsigned bit = (v >> (bits - 1 - k)) & 1u;
    const std::uint8_t mask = std::uint8_t(0x80u >> (b & 7));
    row[b >> 3] = bit ? std::uint8_t(row[b >> 3] | mask) : std::uint8_t(row[b >> 3] & ~mask);
  }
}

}  // namespace

void apply_tiff_predictor(std::span<std::uint8_t> row, std::uint64_t columns, std::uint64_t colors,
                          std::uint64_t bits) {
  std::uint8_t* x = row.data();
  const std::uint64_t n = row.size();
  // columns * colors * bits does not overflow, so neither does this.
  const std::uint64_t samples = columns * colors;
  if (bits < 8) {
    const unsigned b = unsigned(bits);
    const std::uint64_t count = std::min(samples, n * 8 / b);
    const unsigned mask = (1u << b) - 1;
    for (std::uint64_t i = colors; i < count; ++i)
      tiff_set_sample(x, i, b, (tiff_sample(x, i, b) + tiff_sample(x, i - colors, b)) & mask);
    return;
  }
  if (bits == 16) {
    const std::uint64_t count = std::min(samples, n / 2);
    for (std::uint64_t i = colors; i < count; ++i) {
      const unsigned v = ((unsigned(x[2 * i]) << 8) | x[2 * i + 1]) +
                         ((unsigned(x[2 * (i - colors)]) << 8) | x[2 * (i - colors) + 1]);
      x[2 * i] = std::uint8_t(v >> 8);
      x[2 * i + 1] = std::uint8_t(v);
    }
    return;
  }
  const std::uint64_t pixel_bits = colors * bits;
  const std::uint64_t d = pixel_bits / 8 + (pixel_bits % 8 != 0);
  for (std::uint64_t i = d; i < n; ++i) x[i] = std::uint8_t(x[i] + x[i - d]);
}

}  // namespace vorn_codecs::predictors
