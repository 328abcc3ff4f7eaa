// Baked CMYK tables, their samplers and black-point compensation.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/numeric.h"
#include "common/to_byte.h"
#include "graphics/icc.h"
#include "graphics/icc_bpc.h"
#include "graphics/icc_engine.h"
#include "graphics/icc_perceptual.h"
#include "graphics/icc_test_profiles.h"

using namespace vorn_graphics;
namespace bpc = vorn_graphics::icc::bpc;

namespace {

// A 17-point table whose entries are linear in the grid indices, so that
// interpolation has a known answer: R follows C, G follows M and K, B is Y.
Bytes linear_table(std::uint8_t grid) {
  const std::size_t g = grid;
  Bytes t(g * g * g * g * 3);
  const int h = grid - 1;
  std::size_t at = 0;
  for (std::size_t k = 0; k < g; ++k)
    for (std::size_t y = 0; y < g; ++y)
      for (std::size_t m = 0; m < g; ++m)
        for (std::size_t c = 0; c < g; ++c) {
          t[at++] = static_cast<std::uint8_t>(255 * c / h);
          t[at++] = static_cast<std::uint8_t>((255 * m / h + 255 * k / h) / 2);
          t[at++] = static_cast<std::uint8_t>(255 * y / h);
        }
  return t;
}

// An 8-bit CMYK -> RGB executor of a fixed formula; records its input.
class FormulaExecutor final : public Executor8 {
 public:
  explicit FormulaExecutor(int black_level) : black_(black_level) {}
  EngineResult run_u8(std::span<const std::uint8_t> src,
                      std::span<std::uint8_t> dst) const override {
    seen.assign(src.begin(), src.end());
    for (std::size_t p = 0; p < dst.size() / 3; ++p) {
      const int k = src[4 * p + 3];
      for (int c = 0; c < 3; ++c) {
        const int ink = std::max<int>(src[4 * p + c], k);
        dst[3 * p + c] = static_cast<std::uint8_t>(255 - ink + (ink * black_) / 255);
      }
    }
    return {};
  }
  mutable Bytes seen;

 private:
  int black_;
};

class FailingExecutor final : public Executor8 {
 public:
  EngineResult run_u8(std::span<const std::uint8_t>, std::span<std::uint8_t>) const override {
    return std::unexpected(std::string("boom"));
  }
};

}  // namespace

TEST(Clut4Sampling, CornersAreExactEntries) {
  const Bytes t = linear_table(17);
  // Make the first and last entries stand out from the linear pattern.
  Bytes table = t;
  table[0] = 7, table[1] = 8, table[2] = 9;
  table[table.size() - 3] = 201, table[table.size() - 2] = 202, table[table.size() - 1] = 203;
  const Bytes px = {0, 0, 0, 0, 255, 255, 255, 255};
  const Bytes out = icc::apply_clut4_cmyk_to_rgb(table, 17, px, 2);
  EXPECT_EQ(out, (Bytes{7, 8, 9, 201, 202, 203}));
  const Rgb first = icc::sample_clut4_single_f64(table, 17, 0, 0, 0, 0);
  const Rgb last = icc::sample_clut4_single_f64(table, 17, 1, 1, 1, 1);
  EXPECT_DOUBLE_EQ(first[0], 7 / 255.0);
  EXPECT_DOUBLE_EQ(last[2], 203 / 255.0);
}

TEST(Clut4Sampling, LinearTableInterpolatesExactly) {
  const Bytes table = linear_table(17);
  // Each byte value against the ideal value of the linear table.
  for (int v = 0; v < 256; ++v) {
    const Bytes px = {static_cast<std::uint8_t>(v), 0, static_cast<std::uint8_t>(255 - v),
                      static_cast<std::uint8_t>(v)};
    const Bytes out = icc::apply_clut4_cmyk_to_rgb(table, 17, px, 1);
    // Entries are floor(255 i / 16): off the grid the result lies within one
    // step of the ideal line.
    EXPECT_NEAR(out[0], v, 1) << v;
    EXPECT_NEAR(out[1], v / 2.0, 1) << v;
    EXPECT_NEAR(out[2], 255 - v, 1) << v;
    const Rgb f = icc::sample_clut4_single_f64(table, 17, v / 255.0, 0, (255 - v) / 255.0,
                                               v / 255.0);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(f[c] * 255.0, out[c], 1.0) << v;
  }
}

TEST(Clut4Sampling, OnlyZeroAndFullFallOnGridPoints) {
  // A table that is 0 everywhere but 255 at cyan grid index 1: a byte
  // reaches the full value only if it lands exactly on that grid point.
  Bytes table(17 * 17 * 17 * 17 * 3, 0);
  for (std::size_t i = 3; i < table.size(); i += 17 * 3) table[i] = 255;
  int exact = 0;
  for (int v = 0; v < 256; ++v) {
    const Bytes px = {static_cast<std::uint8_t>(v), 0, 0, 0};
    if (icc::apply_clut4_cmyk_to_rgb(table, 17, px, 1)[0] == 255) ++exact;
  }
  EXPECT_EQ(exact, 0);  // 255/16 = 15.94: no byte sits on grid index 1
  // Bytes 0 and 255 are grid points: the table's corner entries come back.
  table[0] = 99;
  EXPECT_EQ(icc::apply_clut4_cmyk_to_rgb(table, 17, Bytes{0, 0, 0, 0}, 1)[0], 99);
}

TEST(Clut4Sampling, FullBlackUsesOneSliceAndStaysInBounds) {
  // An exactly sized table: reading a slice past K = 16 would be caught by
  // the address sanitizer.
  Bytes table = linear_table(17);
  const Bytes px = {128, 64, 32, 255};
  const Bytes out = icc::apply_clut4_cmyk_to_rgb(table, 17, px, 1);
  EXPECT_NEAR(out[0], 128, 1);
  EXPECT_NEAR(out[1], (64 + 255) / 2.0, 1);
}

TEST(Clut4Sampling, SingleColourClampsItsInputs) {
  const Bytes table = linear_table(17);
  EXPECT_EQ(icc::sample_clut4_single_f64(table, 17, -1, 2, 0.5, 0.5),
            icc::sample_clut4_single_f64(table, 17, 0, 1, 0.5, 0.5));
  const Rgb nan = icc::sample_clut4_single_f64(table, 17, std::nan(""), 0, 0, 0);
  EXPECT_EQ(nan, icc::sample_clut4_single_f64(table, 17, 0, 0, 0, 0));
}

TEST(Clut4Sampling, BadTablesAndShortSamplesGiveBlackNotCrashes) {
  const Bytes small(100, 200);
  EXPECT_EQ(icc::apply_clut4_cmyk_to_rgb(small, 17, Bytes{1, 2, 3, 4}, 1), (Bytes{0, 0, 0}));
  EXPECT_EQ(icc::sample_clut4_single_f64(small, 17, 1, 1, 1, 1), (Rgb{0, 0, 0}));
  const Bytes table = linear_table(17);
  // Two pixels asked for, one given: the missing one is black.
  const Bytes out = icc::apply_clut4_cmyk_to_rgb(table, 17, Bytes{255, 0, 0, 0}, 2);
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ((Bytes{out.begin() + 3, out.end()}), (Bytes{0, 0, 0}));
}

TEST(BlackPoint, ParametersMapBlackToZeroAndKeepWhite) {
  const auto bp = bpc::neutral_black_point(20);
  const BpcParams p = bpc::black_point_params(bp);
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(p.scale[a] * bp[a] + p.offset[a], 0.0, 1e-12);
    EXPECT_NEAR(p.scale[a] * bpc::kD50White[a] + p.offset[a], bpc::kD50White[a], 1e-12);
  }
  // White stays white, and the sRGB of the black point becomes black.
  const Rgb white = bpc::apply_bpc_f64({1, 1, 1}, p);
  for (double v : white) EXPECT_NEAR(v, 1.0, 1e-6);
  const auto lin = bpc::xyz_d65_to_linear_srgb(bpc::d50_to_d65(bp));
  const Rgb black = bpc::apply_bpc_f64(
      {bpc::srgb_encode(lin[0]), bpc::srgb_encode(lin[1]), bpc::srgb_encode(lin[2])}, p);
  for (double v : black) EXPECT_NEAR(v, 0.0, 2e-3);
}

TEST(BlackPoint, WhiteBlackPointIsIdentityAndLightBlackIsLimited) {
  EXPECT_EQ(bpc::black_point_params({0.96422, 1.0, 0.82521}), BpcParams{});
  EXPECT_EQ(bpc::neutral_black_point(80), bpc::neutral_black_point(50));
  const Rgb v = bpc::apply_bpc_f64({0.3, 0.6, 0.9}, BpcParams{});
  EXPECT_NEAR(v[0], 0.3, 1e-6);
  EXPECT_NEAR(v[1], 0.6, 1e-6);
  EXPECT_NEAR(v[2], 0.9, 1e-6);
}

TEST(BlackPoint, DetectedFromFullInk) {
  const FormulaExecutor exec(51);  // full ink gives sRGB 51
  const auto bp = bpc::detect_source_black_point(exec);
  ASSERT_TRUE(bp);
  EXPECT_EQ(exec.seen, (Bytes{255, 255, 255, 255}));
  EXPECT_NEAR((*bp)[1], bpc::srgb_decode(0.2), 2e-3);  // neutral grey of that light
  EXPECT_NEAR((*bp)[0] / (*bp)[1], 0.96422, 1e-12);
  EXPECT_FALSE(bpc::detect_source_black_point(FailingExecutor{}));
}

TEST(BakeFromTransform, RunsEveryGridPointOnce) {
  const FormulaExecutor exec(40);
  const auto baked = icc::bake_clut4_from_transform(false, exec);
  ASSERT_TRUE(baked.table);
  EXPECT_FALSE(baked.bpc);
  EXPECT_EQ(baked.table->grid, 17);
  ASSERT_EQ(baked.table->data->size(), 250563u);
  ASSERT_EQ(exec.seen.size(), 83521u * 4);
  // Grid levels 0, 15, 31, 47, ..., 239, 255 with cyan fastest.
  const Bytes expected_levels = {0, 15, 31, 47, 63, 79, 95, 111, 127, 143, 159, 175,
                                 191, 207, 223, 239, 255};
  for (std::size_t i = 0; i < 17; ++i) EXPECT_EQ(exec.seen[4 * i], expected_levels[i]);
  EXPECT_EQ(exec.seen[4 * 17 + 1], 15);  // then magenta
  // The entry of grid point (1, 2, 0, 0) holds the executor's result for
  // the bytes (15, 31, 0, 0).
  Bytes direct(3);
  ASSERT_TRUE(exec.run_u8(Bytes{15, 31, 0, 0}, direct));
  const std::size_t at = 3 * (1 + 17 * 2);
  EXPECT_EQ((Bytes{baked.table->data->begin() + at, baked.table->data->begin() + at + 3}), direct);
}

TEST(BakeFromTransform, CompensationDarkensBlackAndSurvivesFailure) {
  const FormulaExecutor exec(60);
  const auto baked = icc::bake_clut4_from_transform(true, exec);
  ASSERT_TRUE(baked.table && baked.bpc);
  const Bytes black = icc::apply_clut4_cmyk_to_rgb(*baked.table->data, 17,
                                                   Bytes{255, 255, 255, 255}, 1);
  for (auto v : black) EXPECT_LE(v, 1);
  const Bytes white = icc::apply_clut4_cmyk_to_rgb(*baked.table->data, 17, Bytes{0, 0, 0, 0}, 1);
  for (auto v : white) EXPECT_GE(v, 254);

  const auto failed = icc::bake_clut4_from_transform(true, FailingExecutor{});
  EXPECT_FALSE(failed.table);
  EXPECT_FALSE(failed.bpc);  // no black point found: compensation stays off
}

// ---- the profile's own device-to-Lab table ----

namespace {
SharedProfile parse(const Bytes& b) {
  auto p = icc::engine::parse_profile(b);
  EXPECT_TRUE(p.has_value());
  return p ? *p : nullptr;
}
}  // namespace

TEST(BakePerceptual, MatchesTheEngineTransform) {
  const Bytes bytes = vorn_test::make_cmyk_profile();
  SharedProfile profile = parse(bytes);
  ASSERT_TRUE(profile);
  auto table = icc::perceptual::bake_clut4_perceptual(*profile, 17, false);
  ASSERT_TRUE(table);
  ASSERT_EQ(table->data->size(), 250563u);
  SharedProfile srgb = icc::engine::create_srgb();
  const IccIntent order[] = {IccIntent::RelativeColorimetric};
  auto engine = icc::engine::make_transform_u8(*profile, 4, *srgb, 3, order);
  ASSERT_TRUE(engine);
  // Pixels across the gamut: the table and the engine agree closely.
  Bytes px;
  for (int i = 0; i < 256; ++i) {
    px.insert(px.end(), {static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(i * 91),
                         static_cast<std::uint8_t>(i * 13), static_cast<std::uint8_t>(i * 7)});
  }
  Bytes direct(256 * 3);
  ASSERT_TRUE(engine->run_u8(px, direct));
  const Bytes baked = icc::apply_clut4_cmyk_to_rgb(*table->data, 17, px, 256);
  int worst = 0;
  for (std::size_t i = 0; i < direct.size(); ++i) worst = std::max(worst, std::abs(direct[i] - baked[i]));
  EXPECT_LE(worst, 6);
}

TEST(BakePerceptual, CompensationTakesTheTableBlackToZero) {
  SharedProfile profile = parse(vorn_test::make_cmyk_profile({.floor = 0.05}));
  auto plain = icc::perceptual::bake_clut4_perceptual(*profile, 17, false);
  auto comp = icc::perceptual::bake_clut4_perceptual(*profile, 17, true);
  ASSERT_TRUE(plain && comp);
  const Bytes ink = {255, 255, 255, 255};
  const Bytes b_plain = icc::apply_clut4_cmyk_to_rgb(*plain->data, 17, ink, 1);
  const Bytes b_comp = icc::apply_clut4_cmyk_to_rgb(*comp->data, 17, ink, 1);
  // Light 0.05 is sRGB 63: without compensation black stays that grey.
  EXPECT_NEAR(b_plain[1], 63, 2);
  for (auto v : b_comp) EXPECT_LE(v, 2);
}

TEST(BakePerceptual, RefusesUnsuitableProfiles) {
  using vorn_test::CmykSpec;
  using vorn_test::LutKind;
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"8-bit table", vorn_test::make_cmyk_profile({.kind = LutKind::Lut8})},
      {"version-4 table", vorn_test::make_cmyk_profile({.kind = LutKind::V4})},
      {"XYZ connection", vorn_test::make_cmyk_profile({.pcs = vorn_test::Pcs::Xyz})},
      {"no A2B1", vorn_test::make_cmyk_profile({.a2b1 = false})},
      {"RGB profile", vorn_test::make_srgb_profile()},
  };
  for (const auto& c : cases) {
    SharedProfile p = parse(c.bytes);
    ASSERT_TRUE(p) << c.what;
    EXPECT_FALSE(icc::perceptual::bake_clut4_perceptual(*p, 17, false)) << c.what;
  }
  SharedProfile good = parse(vorn_test::make_cmyk_profile());
  EXPECT_FALSE(icc::perceptual::bake_clut4_perceptual(*good, 1, false));
  EXPECT_FALSE(icc::perceptual::bake_clut4_perceptual(*good, 34, false));
  EXPECT_TRUE(icc::perceptual::bake_clut4_perceptual(*good, 2, false));
}

// The tables' bytes are sRGB-encoded without the power function for most
// values: the byte must be the one the formula rounds to everywhere,
// at each byte's boundary most of all.
TEST(BakePerceptual, EncodedBytesAreTheFormulasOwn) {
  const auto formula = [](double v) {
    return vorn_common::unit_byte_round(vorn_common::clamp01(bpc::srgb_encode(vorn_common::clamp01(v))));
  };
  std::vector<double> values = {-1.0, -0.0, 0.0, 1e-300, 0.0031308, 1.0, 1.5, std::nan("")};
  for (int i = 0; i <= 1 << 18; ++i) values.push_back(static_cast<double>(i) / (1 << 18));
  for (int b = 0; b < 255; ++b) {
    // Where the encoded value crosses b + 1/2, and the doubles around it.
    double v = bpc::srgb_decode((b + 0.5) / 255.0);
    for (int step = 0; step < 40; ++step) v = std::nextafter(v, 0.0);
    for (int step = 0; step < 80; ++step, v = std::nextafter(v, 2.0)) values.push_back(v);
  }
  int wrong = 0;
  for (const double v : values) {
    if (bpc::srgb_encode_byte(v) != formula(v) && ++wrong <= 5) {
      ADD_FAILURE() << "value " << v << ": " << int{bpc::srgb_encode_byte(v)} << " for " << int{formula(v)};
    }
  }
  EXPECT_EQ(wrong, 0);
}
