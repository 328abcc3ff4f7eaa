// The shared rules of image samples: unpacking at every depth under each
// rule for wide and cut-short samples, Decode tables with inverted and
// out-of-range pairs, colour keys and 1-bit stencils.

#include "graphics/image_sample_rules.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace {

namespace sample_rules = vorn_graphics::image_sample_rules;
using Bytes = std::vector<std::uint8_t>;
using sample_rules::CutSample;
using sample_rules::WideSample;

// bit counts from the top bit of the first byte and may lie past the data. The three cut rows ask
// for 12 bits where eight (0xCD) remain: that gives 0, 0xCD, or 0xCD with four zero bits below it,
// 0xCD0. In the last row a plain bit + bits would wrap round to 8 and pass for a place within the
// 16 bits there.
TEST(ImageSampleRules, PackedSampleUnderEachCutRule) {
  struct Case {
    const char* what;
    Bytes data;
    std::uint64_t bit;
    std::uint32_t bits;
    CutSample cut;
    std::uint64_t want;
  };
  const Case cases[] = {
      {"12 bits across bytes", {0xAB, 0xCD}, 4, 12, CutSample::reads_zero, 0xBCD},
      {"whole 16 bits", {0x12, 0x34}, 0, 16, CutSample::reads_zero, 0x1234},
      {"cut short reads zero", {0xAB, 0xCD}, 8, 12, CutSample::reads_zero, 0},
      {"cut short keeps its bits", {0xAB, 0xCD}, 8, 12, CutSample::keeps_bits_read, 0xCD},
      {"cut short padded", {0xAB, 0xCD}, 8, 12, CutSample::pads_with_zero_bits, 0xCD0},
      {"past the data", {0xFF}, 8, 4, CutSample::keeps_bits_read, 0},
      {"63 bits", Bytes(8, 0xFF), 1, 63, CutSample::reads_zero, std::numeric_limits<std::uint64_t>::max() >> 1},
      // An offset near the top of the range must not wrap into the data.
      {"offset at the end of the range", {0xFF, 0xFF}, std::numeric_limits<std::uint64_t>::max() - 3, 12,
       CutSample::reads_zero, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(sample_rules::packed_sample(c.data, c.bit, c.bits, c.cut), c.want) << c.what;
}

TEST(ImageSampleRules, UnpackingUnderEachRule) {
  struct Case {
    const char* what;
    Bytes data;
    std::uint32_t bits, per_row, height;
    sample_rules::UnpackRules unpack;
    Bytes want;
  };
  const sample_rules::UnpackRules scaled{false, WideSample::scaled_to_byte, CutSample::keeps_bits_read};
  const sample_rules::UnpackRules raw{true, WideSample::scaled_to_byte, CutSample::keeps_bits_read};
  const sample_rules::UnpackRules top{false, WideSample::keeps_top_eight_bits, CutSample::reads_zero};
  // The raw flag makes no difference here: a wide sample still gives its top eight bits.
  const sample_rules::UnpackRules top_raw{true, WideSample::keeps_top_eight_bits, CutSample::reads_zero};
  // Rows start on a whole byte: 0x1B holds the samples 0, 1, 2, 3, of which a three-sample row
  // takes three, and the next row starts at 0x40. Scaling is v × 255 / max, so 0xABC gives 2748 ×
  // 255 / 4095 = 171. In the 3-bit row, 00111101 splits into 001, 111 and a cut 01, which counts
  // as 1.
  const Case cases[] = {
      {"1 bit", {0xA0}, 1, 3, 1, scaled, {255, 0, 255}},
      {"2 bits, rows on bytes", {0x1B, 0x40}, 2, 3, 2, scaled, {0, 85, 170, 85, 0, 0}},
      {"4 bits raw", {0xF8}, 4, 2, 1, raw, {15, 8}},
      {"4 bits, one byte short", {0x12}, 4, 4, 1, scaled, {17, 34, 0, 0}},
      // 12 bits: 0xABC scales to 171 but keeps 0xAB as its top bits; 0x00F
      // scales to 1 but its top bits are 0.
      {"12 bits scaled", {0xAB, 0xC0, 0x0F}, 12, 2, 1, scaled, {171, 1}},
      {"12 bits top eight", {0xAB, 0xC0, 0x0F}, 12, 2, 1, top, {0xAB, 0x00}},
      {"12 bits top eight, raw too", {0xAB, 0xC0, 0x0F}, 12, 2, 1, top_raw, {0xAB, 0x00}},
      {"12 bits raw low eight", {0xAB, 0xC0, 0x0F}, 12, 2, 1, raw, {0xBC, 0x0F}},
      // A 12-bit sample without its second byte: 0, or its eight bits as a
      // shorter value.
      {"12 bits cut, zero", {0xAB, 0xCD, 0xEF, 0x12}, 12, 3, 1, top, {0xAB, 0xDE, 0}},
      {"12 bits cut, bits read", {0xAB, 0xCD, 0xEF, 0x12}, 12, 3, 1, raw, {0xBC, 0xDEF & 0xFF, 0x12}},
      {"16 bits scaled", {0xFF, 0xFF, 0x80, 0x00}, 16, 2, 1, scaled, {255, 128}},
      {"3 bits raw, cut short", {0b00111101}, 3, 3, 1, raw, {1, 7, 1}},
      {"missing rows stay 0", {0xFF}, 4, 2, 3, scaled, {255, 255, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // Filled with zeros first, so the cases with too little data pass whether the function writes
    // zeros there or leaves the bytes alone.
    Bytes out(std::size_t{c.per_row} * c.height, 0);
    sample_rules::unpack_to_bytes(c.data, c.bits, c.per_row, c.height, c.unpack, out);
    EXPECT_EQ(out, c.want) << c.what;
  }
}

TEST(ImageSampleRules, SmallDepthsScaleExactly) {
  // The integer rule (v × 255 + max / 2) / max and rounding half up agree
  // at 1, 2 and 4 bits, for every value.
  for (std::uint32_t bits : {1u, 2u, 4u}) {
    // 255 / max is a whole number at these depths (255, 85, 17), so there is no fraction to round.
    const std::uint32_t max = (1u << bits) - 1;
    for (std::uint32_t v = 0; v <= max; ++v)
      EXPECT_EQ(sample_rules::scale_to_byte(v, bits), (v * 255 + max / 2) / max) << bits << " bits, " << v;
  }
}

// A sample s decodes to lo + s / 255 × (hi - lo), held to 0..1, and then becomes a byte. From -1
// to 2, sample 128 gives 0.506 and so 129, while sample 1 is still below 0. The half-range row has
// two ties under half_up: 0.5 goes to 1 and 127.5 to 128.
TEST(ImageSampleRules, DecodeTables) {
  struct Case {
    const char* what;
    double lo, hi;
    sample_rules::DecodeRounding rounding;
    std::array<int, 4> want;  // samples 0, 1, 128, 255
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"identity", 0, 1, sample_rules::DecodeRounding::half_up, {0, 1, 128, 255}},
      {"inverted", 1, 0, sample_rules::DecodeRounding::half_up, {255, 254, 127, 0}},
      {"inverted, nearest", 1, 0, sample_rules::DecodeRounding::nearest_half_away, {255, 254, 127, 0}},
      {"half range", 0, 0.5, sample_rules::DecodeRounding::half_up, {0, 1, 64, 128}},
      {"clamped outside [0, 1]", -1, 2, sample_rules::DecodeRounding::half_up, {0, 0, 129, 255}},
      {"NaN decodes to 0", nan, 1, sample_rules::DecodeRounding::nearest_half_away, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 256> t{};
    sample_rules::decode_table(c.lo, c.hi, c.rounding, t);
    EXPECT_EQ((std::array<int, 4>{t[0], t[1], t[128], t[255]}), c.want) << c.what;
  }
  // 1 - 51 / 255 = 0.8; the next call reaches 3 and is cut to 1. NaN passes through here, though a
  // table turns it into 0.
  EXPECT_EQ(sample_rules::decoded_value(51, 1, 0), 0.8);
  EXPECT_EQ(sample_rules::decoded_value(255, -1, 3), 1);
  EXPECT_TRUE(std::isnan(sample_rules::decoded_value(10, nan, 1)));
  std::array<std::uint8_t, 256> index{};
  // The line gives 3 - s. Sample 4, which two bits cannot hold, must stop at 0 and not wrap to
  // 255.
  sample_rules::index_decode_table(3, 0, 3, index);  // an inverted 2-bit palette
  EXPECT_EQ((std::array<int, 5>{index[0], index[1], index[2], index[3], index[4]}),
            (std::array<int, 5>{3, 2, 1, 0, 0}));

  // Each pair has to be 0, 1 within the tolerance. An empty array counts as identity; an odd
  // length or a NaN does not, even at a tolerance of 1.
  EXPECT_TRUE(sample_rules::decode_is_identity(std::vector<double>{0, 1, 0, 1}, 0));
  EXPECT_TRUE(sample_rules::decode_is_identity(std::vector<double>{}, 0));
  EXPECT_FALSE(sample_rules::decode_is_identity(std::vector<double>{0, 1, 0}, 1));
  EXPECT_FALSE(sample_rules::decode_is_identity(std::vector<double>{1, 0}, 0.5));
  EXPECT_FALSE(sample_rules::decode_is_identity(std::vector<double>{nan, 1}, 1));
  // The tolerance is inclusive.
  EXPECT_TRUE(sample_rules::decode_is_identity(std::vector<double>{1e-6, 1}, 1e-6));
  EXPECT_FALSE(sample_rules::decode_is_identity(std::vector<double>{1e-6, 1}, std::nextafter(1e-6, 0.0)));
}

// With two values per component the key is a list of inclusive ranges; with fewer it is one exact
// value per component, absent ones counting as 0. The three-number key for two components is
// therefore read as 5, 0 and its 9 is ignored.
TEST(ImageSampleRules, ColorKeys) {
  struct Case {
    const char* what;
    Bytes samples;
    std::uint32_t components, bytes_per_sample;
    Bytes key;
    std::vector<bool> cleared;
  };
  const Case cases[] = {
      {"exact values", {5, 0, 5, 1, 6, 0}, 2, 1, {5, 0, 9}, {true, false, false}},
      {"missing key values match 0", {5, 0, 5, 1}, 2, 1, {5}, {true, false}},
      {"ranges", {10, 20, 30}, 1, 1, {15, 30}, {false, true, true}},
      {"wide samples by their first byte", {10, 99, 20, 0}, 1, 2, {10, 10}, {true, false}},
      {"missing samples read 0", {7}, 1, 1, {0}, {false, true}},
  };
  for (const auto& c : cases) {
    Bytes rgba(c.cleared.size() * 4, 200);
    sample_rules::clear_color_key(rgba, c.samples, c.cleared.size(), c.components, c.bytes_per_sample, c.key);
    for (std::size_t p = 0; p < c.cleared.size(); ++p)
      EXPECT_EQ(rgba[p * 4 + 3], c.cleared[p] ? 0 : 200) << c.what << ", pixel " << p;
  }
  // A buffer shorter than the pixels is never written past.
  Bytes short_rgba(4, 200);
  // Asks for two pixels with room for one. Clearing zeroes the colour bytes as well as alpha,
  // which the loop above does not look at.
  sample_rules::clear_color_key(short_rgba, Bytes{0, 0}, 2, 1, 1, Bytes{0});
  EXPECT_EQ(short_rgba, Bytes(4, 0));
}

// The flag tells whether set bits or zero bits paint, and a painted pixel becomes 255. 0xA0 0xC0
// gives the ten bits 1010000011 and six of padding. 77 is the value for pixels without data.
TEST(ImageSampleRules, Stencils) {
  Bytes out(10 * 2);
  // 10 pixels a row take two bytes; the second row is missing.
  sample_rules::unpack_stencil(Bytes{0xA0, 0xC0}, 10, 2, true, 77, out);
  EXPECT_EQ(out, (Bytes{255, 0, 255, 0, 0, 0, 0, 0, 255, 255, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77}));
  Bytes zeros_paint(3);
  sample_rules::unpack_stencil(Bytes{0xA0}, 3, 1, false, 0, zeros_paint);
  EXPECT_EQ(zeros_paint, (Bytes{0, 255, 0}));
}

// A row's bits round up to whole bytes: 3 × 3 × 2 = 18 bits take 3 bytes.
TEST(ImageSampleRules, RowBytes) {
  EXPECT_EQ(sample_rules::packed_row_bytes(3, 3, 2), 3u);
  EXPECT_EQ(sample_rules::packed_row_bytes(1, 1, 12), 2u);
  EXPECT_EQ(sample_rules::packed_row_bytes(0, 3, 8), 0u);
}

}  // namespace
