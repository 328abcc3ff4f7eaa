// Device colour from CIE-based, Lab and CMYK inputs.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "graphics/color.h"
#include "graphics/icc.h"

using namespace vorn_graphics;

namespace {

constexpr std::array<double, 4> kLabRange{-100, 100, -100, 100};
constexpr std::array<double, 3> kD65{0.95047, 1.0, 1.08883};

void expect_rgb(const DeviceColor& c, const Rgb& want, double tol) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(c.rgb[i], want[i], tol) << "channel " << i;
}

// An ABC space that passes A, B, C straight through as X, Y, Z of D65.
CieAbcParams xyz_abc() {
  CieAbcParams p;
  p.range_abc = {0, 2, 0, 2, 0, 2};
  p.range_lmn = {0, 2, 0, 2, 0, 2};
  p.white_point = kD65;
  return p;
}

}  // namespace

TEST(LabColor, ReferenceColours) {
  const struct {
    double l, a, b;
    Rgb rgb;
    double tol;
  } cases[] = {
      {100, 0, 0, {1, 1, 1}, 2e-8},
      {50, 0, 0, {0.46633, 0.46633, 0.46633}, 1e-5},
      {0, 0, 0, {0, 0, 0}, 0},
      {50, 80, 0, {0.91130, 0, 0.47879}, 1e-5},
  };
  for (const auto& c : cases) {
    const DeviceColor d = DeviceColor::from_lab(kLabRange, c.l, c.a, c.b);
    expect_rgb(d, c.rgb, c.tol);
    EXPECT_FALSE(d.cmyk);
    EXPECT_FALSE(d.reserved_cmyk);
  }
}

TEST(LabColor, ComponentsAreClampedToTheirRanges) {
  const std::array<double, 4> narrow{-10, 10, -20, 20};
  EXPECT_EQ(DeviceColor::from_lab(narrow, 150, 80, -90),
            DeviceColor::from_lab(narrow, 100, 10, -20));
  // Reversed and NaN ranges or values must not produce out-of-range colours.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const auto& range : {std::array<double, 4>{10, -10, 5, -5},
                            std::array<double, 4>{nan, nan, nan, nan}}) {
    const DeviceColor d = DeviceColor::from_lab(range, nan, 50, -50);
    for (double v : d.rgb) {
      EXPECT_GE(v, 0.0);
      EXPECT_LE(v, 1.0);
    }
  }
}

TEST(ChromaticAdaptation, BradfordToD65) {
  const auto d65 = DeviceColor::adapt_xyz_to_d65({0.9642, 1.0, 0.8249}, 0.9642, 1.0, 0.8249);
  EXPECT_NEAR(d65[0], 0.95047, 1e-7);
  EXPECT_NEAR(d65[1], 1.0, 1e-7);
  EXPECT_NEAR(d65[2], 1.08883, 1e-7);
  // Whites within 0.001 of D65 in every component are not adapted at all.
  EXPECT_EQ(DeviceColor::adapt_xyz_to_d65({0.9505, 1.0, 1.089}, 0.3, 0.4, 0.5),
            (std::array<double, 3>{0.3, 0.4, 0.5}));
  EXPECT_NE(DeviceColor::adapt_xyz_to_d65({0.9505, 1.0, 1.0899}, 0.3, 0.4, 0.5),
            (std::array<double, 3>{0.3, 0.4, 0.5}));
  // A degenerate white leaves the affected cone response unscaled.
  const auto zero = DeviceColor::adapt_xyz_to_d65({0, 0, 0}, 0.3, 0.4, 0.5);
  EXPECT_NEAR(zero[1], 0.4, 1e-6);
}

TEST(CieAbc, DecodeMatricesAndWhite) {
  CieAbcParams p = xyz_abc();
  expect_rgb(DeviceColor::from_cie_abc(p, 0.95047, 1.0, 1.08883), {1, 1, 1}, 1e-6);
  // DecodeABC squares A, B and C; a D50 white point adapts the result.
  p.decode_abc = std::array<std::vector<double>, 3>{};
  for (auto& t : *p.decode_abc) {
    for (int i = 0; i <= 200; ++i) t.push_back((i / 100.0) * (i / 100.0));
  }
  const DeviceColor sq = DeviceColor::from_cie_abc(p, 0.5, 0.5, 0.5);
  const DeviceColor direct = DeviceColor::from_cie_abc(xyz_abc(), 0.25, 0.25, 0.25);
  expect_rgb(sq, direct.rgb, 1e-9);
  CieAbcParams d50 = xyz_abc();
  d50.white_point = {0.9642, 1.0, 0.8249};
  expect_rgb(DeviceColor::from_cie_abc(d50, 0.9642, 1.0, 0.8249), {1, 1, 1}, 1e-5);
}

TEST(CieA, SingleComponentThroughDecodeTables) {
  CieAParams p;
  p.range_a = {0, 1};
  p.matrix_a = {0.95047, 1.0, 1.08883};
  p.range_lmn = {0, 2, 0, 2, 0, 2};
  p.white_point = kD65;
  expect_rgb(DeviceColor::from_cie_a(p, 1.0), {1, 1, 1}, 1e-6);
  expect_rgb(DeviceColor::from_cie_a(p, 7.0), {1, 1, 1}, 1e-6);  // clamped to RangeA
  // A one-entry decode table gives its value whatever the input.
  p.decode_a = std::vector<double>{0.0};
  expect_rgb(DeviceColor::from_cie_a(p, 1.0), {0, 0, 0}, 0);
  // DecodeLMN is looked up over RangeLMN: identity table of three points.
  p.decode_a.reset();
  p.decode_lmn = std::array<std::vector<double>, 3>{std::vector<double>{0, 1, 2},
                                                    std::vector<double>{0, 1, 2},
                                                    std::vector<double>{0, 1, 2}};
  expect_rgb(DeviceColor::from_cie_a(p, 0.5), DeviceColor::from_lab(kLabRange, 76.0693, 0, 0).rgb,
             1e-3);
}

TEST(CieDef, GridInterpolation) {
  CieDefParams p;
  p.abc = xyz_abc();
  EXPECT_EQ(DeviceColor::from_cie_def(p, 0.5, 0.5, 0.5).rgb, (Rgb{0, 0, 0}));  // unfilled
  // A 2x2x2 grid mapping D, E, F to a scaled D65 white along D only.
  p.grid_size = {2, 2, 2};
  p.table_a = {0, 0, 0, 0, 0.95047, 0.95047, 0.95047, 0.95047};
  p.table_b = {0, 0, 0, 0, 1.0, 1.0, 1.0, 1.0};
  p.table_c = {0, 0, 0, 0, 1.08883, 1.08883, 1.08883, 1.08883};
  const DeviceColor mid = DeviceColor::from_cie_def(p, 0.5, 0.3, 0.9);
  expect_rgb(mid, DeviceColor::from_cie_abc(p.abc, 0.475235, 0.5, 0.544415).rgb, 1e-9);
  expect_rgb(DeviceColor::from_cie_def(p, 5, 0, 0), {1, 1, 1}, 1e-6);  // clamped to the grid
  // A grid shorter than its sizes says gives black.
  p.table_c.pop_back();
  EXPECT_EQ(DeviceColor::from_cie_def(p, 1, 1, 1).rgb, (Rgb{0, 0, 0}));
  p.table_c.push_back(1.08883);
  p.grid_size = {1, 2, 2};
  EXPECT_EQ(DeviceColor::from_cie_def(p, 1, 1, 1).rgb, (Rgb{0, 0, 0}));
}

TEST(CieDefg, NearestGridPoint) {
  CieDefgParams p;
  p.abc = xyz_abc();
  EXPECT_EQ(DeviceColor::from_cie_defg(p, 0, 0, 0, 0).rgb, (Rgb{0, 0, 0}));
  p.grid_size = {3, 1, 1, 2};
  // Six points, index ((iD * 1 + 0) * 1 + 0) * 2 + iG.
  for (int i = 0; i < 6; ++i) {
    p.table_a.push_back(i * 0.1);
    p.table_b.push_back(i * 0.1);
    p.table_c.push_back(i * 0.1);
  }
  auto value_at = [&](double d, double g) {
    return DeviceColor::from_cie_defg(p, d, 0.5, 0.5, g).rgb;
  };
  const auto at = [&](int i) { return DeviceColor::from_cie_abc(p.abc, i * 0.1, i * 0.1, i * 0.1).rgb; };
  EXPECT_EQ(value_at(0.0, 0.0), at(0));
  EXPECT_EQ(value_at(0.74, 0.0), at(2));  // 0.74 * 2 + 0.5 = 1.98: D point 1
  EXPECT_EQ(value_at(0.76, 1.0), at(5));  // 2.02: D point 2
  EXPECT_EQ(value_at(-4, 9), at(1));      // outside the range: first and last points
  EXPECT_EQ(value_at(std::nan(""), 0), at(0));
  // An index beyond the table gives black.
  p.table_a.resize(3);
  EXPECT_EQ(value_at(1.0, 1.0), (Rgb{0, 0, 0}));
  // Huge grid sizes must not overflow into a small index.
  p.grid_size = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  EXPECT_EQ(DeviceColor::from_cie_defg(p, 1, 1, 1, 1).rgb, (Rgb{0, 0, 0}));
}

TEST(CmykColor, PlainFormulaWithoutAProfile) {
  IccCache cache = IccCache::new_with_options({std::nullopt, BpcMode::Off});
  const struct {
    Cmyk in;
    Rgb rgb;
  } cases[] = {
      {{0, 0, 0, 1}, {0, 0, 0}},
      {{1, 0, 0, 0}, {0, 1, 1}},
      {{0.5, 0, 0, 0.8}, {0, 0.2, 0.2}},
      {{0.2, 0.4, 0.6, 0}, {0.8, 0.6, 0.4}},
  };
  for (const auto& c : cases) {
    const DeviceColor d = DeviceColor::from_cmyk_icc(cache, c.in[0], c.in[1], c.in[2], c.in[3]);
    expect_rgb(d, c.rgb, 1e-12);
    ASSERT_TRUE(d.cmyk);
    EXPECT_EQ(*d.cmyk, c.in);
    EXPECT_FALSE(d.reserved_cmyk);
  }
  // Out-of-range components are kept as they are.
  const DeviceColor odd = DeviceColor::from_cmyk_icc(cache, 1.5, -0.5, 0, 0);
  EXPECT_EQ(*odd.cmyk, (Cmyk{1.5, -0.5, 0, 0}));
  EXPECT_TRUE(cache.color_cache.empty());
}
