/*
 * Turns packed image samples into bytes and applies the mappings that follow: Decode pairs, colour
 * keys and stencils. unpack_to_bytes sends depths of 1, 2 and 4 bits through lookup tables and
 * other depths through packed_sample, one sample at a time; both routes take their row stride from
 * packed_row_bytes and their scaling from scale_to_byte, so they round alike. The tables are the
 * sole shared state and do not change once built. The unpackers skip samples that are past the
 * data and so rely on a zeroed output, while unpack_stencil fills its output itself.
 */
#include "graphics/image_sample_rules.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "common/to_byte.h"

namespace vorn_graphics::image_sample_rules {

namespace {
namespace sample_reading {

std::uint8_t byte_at(std::span<const std::uint8_t> s, std::uint64_t i) { return i < s.size() ? s[i] : 0; }

// The samples of every byte for 1, 2 and 4 bits, scaled and raw, so that a
// row unpacks with one table read and one copy per input byte.
struct SmallDepthTables {
  // [depth index (1, 2, 4)][raw][byte] -> up to eight samples
  std::array<std::array<std::array<std::array<std::uint8_t, 8>, 256>, 2>, 3> t{};
  // Depths 2 and 4 fill just the first four or two of the eight slots; readers copy `per` bytes at
  // most, so the zeros left in the others are not used.
  SmallDepthTables() {
    const std::uint32_t depths[3] = {1, 2, 4};
    for (int d = 0; d < 3; ++d) {
      const std::uint32_t b = depths[d], per = 8 / b, mask = (1u << b) - 1;
      for (int raw = 0; raw < 2; ++raw)
        for (std::uint32_t byte = 0; byte < 256; ++byte)
          for (std::uint32_t j = 0; j < per; ++j) {
            // The first sample sits in the top bits. With b = 2 and byte 0xB4 (10 11 01 00), j = 1
            // shifts by 4 and masks to 3, which is stored as 3 raw or 255 scaled.
            const std::uint32_t v = (byte >> (8 - b * (j + 1))) & mask;
            t[d][raw][byte][j] = raw ? static_cast<std::uint8_t>(v) : scale_to_byte(v, b);
          }
    }
  }
};

const SmallDepthTables& small_depth_tables() {
  // Built on the first call; the language makes the initialisation of a local static happen once
  // even when threads race to it.
  static const SmallDepthTables tables;
  return tables;
}

// 1, 2 and 4 bits: no sample straddles a byte, so a byte is there or not.
void unpack_small(std::span<const std::uint8_t> data, std::uint32_t bits, std::uint64_t samples_per_row,
                  std::uint32_t height, bool raw, std::span<std::uint8_t> out) {
  const int depth = bits == 1 ? 0 : bits == 2 ? 1 : 2;
  const auto& table = small_depth_tables().t[depth][raw ? 1 : 0];
  const std::uint32_t per = 8 / bits;
  const std::uint64_t row_bytes = packed_row_bytes(samples_per_row, 1, bits);
  const std::uint64_t whole = samples_per_row / per;
  // Samples in the last, partly used byte of a row: 10 samples of 1 bit give whole = 1 and rest =
  // 2.
  const std::uint32_t rest = static_cast<std::uint32_t>(samples_per_row % per);
  for (std::uint64_t r = 0; r < height; ++r) {
    const std::uint64_t in = r * row_bytes;
    // Leaving here also keeps data.size() - in, just below, from wrapping round.
    if (in >= data.size()) break;  // the rest stays 0
    std::uint8_t* dst = out.data() + r * samples_per_row;
    const std::uint64_t avail = std::min<std::uint64_t>(whole, data.size() - in);
    const std::uint8_t* src = data.data() + in;
    for (std::uint64_t i = 0; i < avail; ++i) std::memcpy(dst + i * per, table[src[i]].data(), per);
    // Copies `rest` samples and not `per`, because the padding bits would otherwise spill into the
    // next row or past the end of `out`.
    if (rest && avail == whole && in + whole < data.size())
      std::memcpy(dst + whole * per, table[src[whole]].data(), rest);
  }
}

std::uint8_t to_byte(std::uint64_t value, std::uint32_t bits, const UnpackRules& rules) {
  // A 16-bit 0x00FF becomes 0 by its top eight bits, 1 when scaled and 255 when raw. Depths up to
  // 8 ignore the wide rule.
  if (bits > 8 && rules.wide == WideSample::keeps_top_eight_bits)
    return static_cast<std::uint8_t>((value >> (bits - 8)) & 0xFF);
  return rules.raw ? static_cast<std::uint8_t>(value & 0xFF) : scale_to_byte(value, bits);
}

// Any other depth: a sample may straddle bytes.
void unpack_any(std::span<const std::uint8_t> data, std::uint32_t bits, std::uint64_t samples_per_row,
                std::uint32_t height, const UnpackRules& rules, std::span<std::uint8_t> out) {
  // The stride includes the padding at the end of a row: three 12-bit samples take 36 bits, but
  // rows start 40 bits apart.
  const std::uint64_t row_bits = packed_row_bytes(samples_per_row, 1, bits) * 8;
  const std::uint64_t data_bits = std::uint64_t{data.size()} * 8;
  // Advanced by the loop header, so a skipped sample still takes up its output byte.
  std::size_t o = 0;
  for (std::uint64_t r = 0; r < height; ++r)
    for (std::uint64_t k = 0; k < samples_per_row; ++k, ++o) {
      const std::uint64_t bit = r * row_bits + k * bits;
      if (bit >= data_bits) continue;  // stays 0
      if (rules.cut == CutSample::reads_zero && (bit + bits + 7) / 8 > data.size()) continue;
      out[o] = to_byte(packed_sample(data, bit, bits, rules.cut), bits, rules);
    }
}

}  // namespace sample_reading
}  // namespace

std::uint64_t packed_row_bytes(std::uint64_t width, std::uint64_t components, std::uint64_t bits) {
  // Rounding up by the remainder, instead of adding 7 first, cannot wrap for a large total. Ten
  // pixels of three 1-bit components are 30 bits, hence 4 bytes.
  const std::uint64_t total = width * components * bits;
  return total / 8 + (total % 8 != 0);
}

std::uint64_t packed_sample(std::span<const std::uint8_t> data, std::uint64_t bit, std::uint32_t bits,
                            CutSample cut) {
  const std::uint64_t data_bits = std::uint64_t{data.size()} * 8;
  // bit / 8 first: offsets near the top of the range must not wrap.
  if (cut == CutSample::reads_zero && bit / 8 + (bit % 8 + bits + 7) / 8 > data.size()) return 0;
  std::uint64_t value = 0;
  std::uint32_t remaining = std::min<std::uint32_t>(bits, 64);
  // Each turn takes what the current byte still offers, up to what the sample needs. A 12-bit
  // sample at bit 12 of 12 34 56 (hex) takes 4 from the second byte, then 0x56 from the third,
  // giving 0x456.
  std::uint64_t pos = bit;
  while (remaining > 0 && pos < data_bits) {
    const std::uint32_t off = static_cast<std::uint32_t>(pos & 7);
    const std::uint32_t avail = 8 - off;
    const std::uint32_t take = std::min(avail, remaining);
    const std::uint32_t got = (data[pos >> 3] >> (avail - take)) & ((1u << take) - 1);
    value = (value << take) | got;
    remaining -= take;
    pos += take;
  }
  // A 16-bit sample with just the byte 0xAB left reads as 0xAB00 here and as 0xAB under
  // keeps_bits_read. The test against 64 avoids an undefined shift; nothing was read in that case,
  // so the value is 0 anyway.
  if (cut == CutSample::pads_with_zero_bits && remaining > 0 && remaining < 64) value <<= remaining;
  return value;
}

std::uint8_t scale_to_byte(std::uint64_t value, std::uint32_t bits) {
  // Computed in floating point, so 32 bits need no oversized integer shift. `bits` must not be 0,
  // which would make the divisor 0. Example: value 10 of 4 bits is 10 / 15 × 255 = 170.
  const double maxval = std::ldexp(1.0, static_cast<int>(bits)) - 1.0;
  return vorn_common::unit_byte_round_half_up(double(value) / maxval);
}

void unpack_to_bytes(std::span<const std::uint8_t> data, std::uint32_t bits, std::uint64_t samples_per_row,
                     std::uint32_t height, const UnpackRules& rules, std::span<std::uint8_t> out) {
  // Depths outside 1 to 32 leave `out` as the caller passed it.
  if (bits == 0 || bits > 32) return;
  if (bits == 1 || bits == 2 || bits == 4)
    sample_reading::unpack_small(data, bits, samples_per_row, height, rules.raw, out);
  else
    sample_reading::unpack_any(data, bits, samples_per_row, height, rules, out);
}

double decoded_value(std::uint8_t s, double lo, double hi) {
  const double v = s / 255.0 * (hi - lo) + lo;
  // NaN fails both comparisons and so comes out unchanged. The pair (1, 0) takes sample 51 to 0.8.
  return v < 0 ? 0.0 : v > 1 ? 1.0 : v;
}

void decode_table(double lo, double hi, DecodeRounding rounding, std::span<std::uint8_t, 256> table) {
  for (int s = 0; s < 256; ++s) {
    const double v = decoded_value(static_cast<std::uint8_t>(s), lo, hi);
    table[s] = rounding == DecodeRounding::nearest_half_away ? vorn_common::unit_byte_round(v)
                                                             : vorn_common::unit_byte_round_half_up(v);
  }
}

void index_decode_table(double lo, double hi, double index_max, std::span<std::uint8_t, 256> table) {
  // The pair (15, 0) with index_max 15 turns index 3 into 12. Entries above index_max are
  // extrapolated along the same line before byte_round.
  for (int s = 0; s < 256; ++s) table[s] = vorn_common::byte_round(s / index_max * (hi - lo) + lo);
}

bool decode_is_identity(std::span<const double> decode, double tolerance) {
  if (decode.size() % 2 != 0) return false;
  // The negated comparisons make a NaN entry fail the test. An empty array has no pair to fail and
  // counts as the identity.
  for (std::size_t k = 0; k + 1 < decode.size(); k += 2)
    if (!(std::fabs(decode[k]) <= tolerance) || !(std::fabs(decode[k + 1] - 1.0) <= tolerance)) return false;
  return true;
}

bool color_key_matches(std::span<const std::uint8_t> samples, std::uint64_t pixel, std::uint32_t components,
                       std::uint32_t bytes_per_sample, std::span<const std::uint8_t> key) {
  const bool ranges = key.size() == std::size_t{components} * 2;
  for (std::uint32_t j = 0; j < components; ++j) {
    // With three 2-byte components, component 1 of pixel 2 is read at byte (2 × 3 + 1) × 2 = 14.
    const std::uint8_t s = sample_reading::byte_at(samples, (pixel * components + j) * bytes_per_sample);
    if (ranges ? !(key[2 * j] <= s && s <= key[2 * j + 1]) : s != (j < key.size() ? key[j] : 0)) return false;
  }
  return true;
}

void clear_color_key(std::span<std::uint8_t> rgba, std::span<const std::uint8_t> samples, std::uint64_t pixels,
                     std::uint32_t components, std::uint32_t bytes_per_sample, std::span<const std::uint8_t> key) {
  // Limited to the whole RGBA pixels in the buffer. Pixels past the end of `samples` are still
  // tested, as zeros, so a key that admits 0 clears them.
  const std::uint64_t count = std::min<std::uint64_t>(pixels, rgba.size() / 4);
  for (std::uint64_t p = 0; p < count; ++p)
    if (color_key_matches(samples, p, components, bytes_per_sample, key)) std::memset(&rgba[p * 4], 0, 4);
}

void unpack_stencil(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height, bool ones_paint,
                    std::uint8_t missing, std::span<std::uint8_t> out) {
  // Filled up front so that the early return below can leave the remaining pixels as they are.
  std::fill(out.begin(), out.end(), missing);
  // Widened before the addition, so a width near the 32-bit limit does not wrap where size_t is 64
  // bits.
  const std::size_t stride = (std::size_t{width} + 7) / 8;
  const std::uint8_t flip = ones_paint ? 0x00 : 0xFF;
  for (std::size_t y = 0; y < height; ++y) {
    std::uint8_t* row = out.data() + y * width;
    for (std::size_t bx = 0; bx < stride; ++bx) {
      const std::size_t at = y * stride + bx;
      if (at >= data.size()) return;
      const std::uint8_t b = data[at] ^ flip;  // 1 bits paint now
      // The last byte of a row may hold fewer pixels: width 10 gives 8 and then 2, which keeps the
      // writes inside the row.
      const std::size_t n = std::min<std::size_t>(8, width - bx * 8);
      for (std::size_t j = 0; j < n; ++j) row[bx * 8 + j] = (b >> (7 - j)) & 1 ? 255 : 0;
    }
  }
}

}  // namespace vorn_graphics::image_sample_rules
