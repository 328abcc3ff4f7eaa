#pragma once
// The rules every reader of image samples follows, over plain numbers: how
// packed samples are read and unpacked to one byte each, how a Decode pair
// maps them, how a colour key clears pixels and how a 1-bit stencil reads.
// The PostScript image operators, the PDF reader and the raster device all
// come here; where they must differ (documents and tests rely on each
// behaviour), the difference is a parameter whose name says what it does.
//
// Rows of packed samples start on byte boundaries, samples most significant
// bit first. Nothing here allocates: sizes are the caller's to check, and
// every routine reads bytes past the end of its data as the rule it is
// given says.

#include <cstdint>
#include <span>

namespace vorn_graphics::image_sample_rules {

// Bytes of one packed row, ceil(width × components × bits / 8), in 64-bit
// arithmetic; the caller keeps the factors small enough not to overflow.
std::uint64_t packed_row_bytes(std::uint64_t width, std::uint64_t components, std::uint64_t bits);

// What a sample that the end of the data cuts short reads as.
enum class CutSample : std::uint8_t {
  reads_zero,          // 0, as if none of its bits were there
  keeps_bits_read,     // the bits that are there, as a shorter value
  pads_with_zero_bits  // the bits that are there followed by zero bits
};

// The sample of `bits` bits (at most 64) at bit offset `bit` of the data.
std::uint64_t packed_sample(std::span<const std::uint8_t> data, std::uint64_t bit, std::uint32_t bits,
                            CutSample cut);

// How samples wider than eight bits come down to one byte.
enum class WideSample : std::uint8_t {
  scaled_to_byte,       // value / (2^bits − 1) × 255, rounded half up; raw: its low eight bits
  keeps_top_eight_bits  // the top eight bits, raw or not
};

struct UnpackRules {
  // Indexed samples keep their value instead of being scaled to 0..255.
  bool raw = false;
  WideSample wide = WideSample::scaled_to_byte;
  CutSample cut = CutSample::keeps_bits_read;
};

// A sample value of `bits` bits on the 0..255 scale, rounded half up
// (exact for 1, 2, 4 and 8 bits).
std::uint8_t scale_to_byte(std::uint64_t value, std::uint32_t bits);

// Packed rows of width × components samples of `bits` bits (1 to 32, not
// 8) into `out`, one byte a sample, height rows without padding; `out`
// holds width × components × height bytes and comes zeroed: samples whose
// bytes are all past the data stay 0.
void unpack_to_bytes(std::span<const std::uint8_t> data, std::uint32_t bits, std::uint64_t samples_per_row,
                     std::uint32_t height, const UnpackRules& rules, std::span<std::uint8_t> out);

// How a decoded value in [0, 1] becomes a byte.
enum class DecodeRounding : std::uint8_t {
  nearest_half_away,  // std::round of value × 255
  half_up             // value × 255 + 0.5, truncated
};

// An 8-bit sample through the pair (lo, hi): s / 255 × (hi − lo) + lo,
// clamped to [0, 1]. Inverted pairs (hi < lo) invert the samples; a NaN
// pair gives NaN.
double decoded_value(std::uint8_t s, double lo, double hi);
// The byte of every 8-bit sample through the pair, on the 0..255 scale;
// NaN decodes to 0.
void decode_table(double lo, double hi, DecodeRounding rounding, std::span<std::uint8_t, 256> table);
// An Indexed image's pair: index s / index_max × (hi − lo) + lo, rounded to
// the nearest index (half away from 0) and kept within 0..255.
void index_decode_table(double lo, double hi, double index_max, std::span<std::uint8_t, 256> table);
// Whether every pair of the array is (0, 1) within `tolerance` (inclusive);
// an odd-length array is not the identity.
bool decode_is_identity(std::span<const double> decode, double tolerance);

// Colour keys: pixels whose raw samples (`components` a pixel, the first
// byte of every `bytes_per_sample`) all match the key become (0, 0, 0, 0)
// in the RGBA buffer. A key of 2 × components bytes holds inclusive
// (min, max) ranges; any other length exact values, with missing values
// matching 0. Missing sample bytes read as 0.
void clear_color_key(std::span<std::uint8_t> rgba, std::span<const std::uint8_t> samples, std::uint64_t pixels,
                     std::uint32_t components, std::uint32_t bytes_per_sample, std::span<const std::uint8_t> key);
// Whether pixel `pixel`'s raw samples match the key, by the rule above.
bool color_key_matches(std::span<const std::uint8_t> samples, std::uint64_t pixel, std::uint32_t components,
                       std::uint32_t bytes_per_sample, std::span<const std::uint8_t> key);

// 1-bit stencil rows of ceil(width / 8) bytes into `out` (width × height
// bytes): 255 where a sample paints (1 bits when `ones_paint`, else 0 bits),
// 0 where not. From the first byte past the data on, every pixel is
// `missing`.
void unpack_stencil(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height, bool ones_paint,
                    std::uint8_t missing, std::span<std::uint8_t> out);

}  // namespace vorn_graphics::image_sample_rules
