/*
 * Checks number rounding and saturating casts, then the matrix and path operations that build on
 * the rounding. Matrix products and transformed coordinates come out rounded to ten decimals,
 * which is why the tests can compare them with plain equality instead of a tolerance. The last two
 * matrix entries are the translation. No state is shared between the tests, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "common/numeric.h"
#include "geometry/geometry.h"

using vorn_geometry::ClosePath;
using vorn_geometry::CurveTo;
using vorn_geometry::LineTo;
using vorn_geometry::Matrix;
using vorn_geometry::MoveTo;
using vorn_geometry::PsPath;

TEST(Numeric, Round10RulesAndPassThrough) {
  using vorn_common::round10;
  EXPECT_EQ(round10(0.123456789012345), 0.123456789);
  EXPECT_EQ(round10(-2.5e-10), -3e-10);  // halves away from zero
  EXPECT_EQ(round10(2.5e-10), 3e-10);
  EXPECT_EQ(round10(6.123233995736766e-17), 0.0);
  // 1e300 times 1e10 overflows a double, so the input comes back untouched. The next case scales
  // to about 1.2e16, above 2^53, where doubles no longer hold every integer.
  EXPECT_EQ(round10(1e300), 1e300);        // scaled value not finite
  EXPECT_EQ(round10(1234567.0000000001), 1234567.0000000001);  // beyond exact range
  EXPECT_TRUE(std::isnan(round10(NAN)));
  EXPECT_EQ(round10(INFINITY), INFINITY);
}

TEST(Numeric, SaturatingCast) {
  using vorn_common::sat_cast;
  // A plain cast of NaN or of an out-of-range value is undefined behaviour in C++; here NaN gives
  // 0 and the rest stop at the nearest limit. Values in range lose their fraction, so -2.9 gives
  // -2.
  EXPECT_EQ(sat_cast<int32_t>(NAN), 0);
  EXPECT_EQ(sat_cast<int32_t>(1e20), INT32_MAX);
  EXPECT_EQ(sat_cast<int32_t>(-1e20), INT32_MIN);
  EXPECT_EQ(sat_cast<int32_t>(-2.9), -2);
  EXPECT_EQ(sat_cast<uint32_t>(-5.0), 0u);
  // 2^32 is one past the largest uint32_t and saturates, while the next case is exactly the
  // largest and converts as it is.
  EXPECT_EQ(sat_cast<uint32_t>(4294967296.0), UINT32_MAX);
  EXPECT_EQ(sat_cast<uint32_t>(4294967295.0), UINT32_MAX);
  EXPECT_EQ(sat_cast<uint8_t>(255.9f), 255);
  EXPECT_EQ(sat_cast<int64_t>(9.3e18), INT64_MAX);
  EXPECT_EQ(sat_cast<int64_t>(-INFINITY), INT64_MIN);
}

TEST(Matrix, MultiplyRoundsEveryEntry) {
  const Matrix m{0.123456789012345, 1, 2, 3, 4, 5};
  const Matrix expect{0.123456789, 1, 2, 3, 4, 5};
  EXPECT_EQ(Matrix::identity().multiply(m), expect);
  EXPECT_EQ(m.multiply(Matrix::identity()), expect);
  // In doubles 0.1 * 0.1 is 0.010000000000000002; only the rounding makes it equal to 0.01.
  const Matrix s{0.1, 0, 0, 0.1, 0, 0};
  const Matrix p = s.multiply(s);
  EXPECT_EQ(p.a, 0.01);
  EXPECT_EQ(p.d, 0.01);
}

TEST(Matrix, MultiplyOrderMapsThroughOtherFirst) {
  const Matrix translate{1, 0, 0, 1, 10, 20};
  const Matrix scale{2, 0, 0, 2, 0, 0};
  // First through translate, then scale: (0,0) -> (10,20) -> (20,40).
  const Matrix r = scale.multiply(translate);
  // The offset is scaled too, since the argument of multiply applies first. The other order would
  // leave it at 10, 20.
  EXPECT_EQ(r, (Matrix{2, 0, 0, 2, 20, 40}));
}

TEST(Matrix, RotationCosineRoundsToZero) {
  const double c = 6.123233995736766e-17;
  const Matrix rot{c, 1, -1, c, 0, 0};
  const Matrix r = Matrix::identity().multiply(rot);
  EXPECT_EQ(r.a, 0.0);
  EXPECT_EQ(r.d, 0.0);
  EXPECT_EQ(r.b, 1.0);
}

TEST(Matrix, Invert) {
  EXPECT_EQ(Matrix::identity().invert(), Matrix::identity());
  // x' = 2x + 10 turns into x = 0.5x' - 5, and likewise for y with 20 and -10.
  EXPECT_EQ((Matrix{2, 0, 0, 2, 10, 20}).invert(), (Matrix{0.5, 0, 0, 0.5, -5, -10}));
  // The determinant is 1 * 4 - 2 * 2 = 0. The next matrix has 1e-22, not zero but still too small
  // to invert.
  EXPECT_FALSE((Matrix{1, 2, 2, 4, 0, 0}).invert().has_value());
  EXPECT_FALSE((Matrix{1e-11, 0, 0, 1e-11, 0, 0}).invert().has_value());
  // A determinant of exactly 1e-20 still inverts.
  EXPECT_TRUE((Matrix{1e-20, 0, 0, 1, 0, 0}).invert().has_value());
  // A NaN determinant does not count as singular: the inverse exists and carries the NaN on.
  auto n = (Matrix{NAN, 0, 0, 1, 0, 0}).invert();
  ASSERT_TRUE(n.has_value());
  EXPECT_TRUE(std::isnan(n->a));
}

TEST(PsPath, TransformKeepsKindsAndLength) {
  EXPECT_TRUE(PsPath{}.transform(Matrix{2, 0, 0, 2, 0, 0}).empty());
  PsPath p{MoveTo{100, 100}, CurveTo{1, 2, 3, 4, 5, 6}, ClosePath{}, ClosePath{}, LineTo{0.1, 0.2}};
  const PsPath q = p.transform(Matrix{1, 0, 0, -1, 0, 792});
  ASSERT_EQ(q.size(), p.size());
  EXPECT_EQ(std::get<MoveTo>(q[0]), (MoveTo{100, 692}));
  EXPECT_EQ(std::get<CurveTo>(q[1]), (CurveTo{1, 790, 3, 788, 5, 786}));
  // ClosePath has no coordinates to compare, so its position in the segment variant is checked;
  // both closes in a row are kept.
  EXPECT_EQ(q[2].index(), 3u);
  EXPECT_EQ(q[3].index(), 3u);
  // 0.1*3 + 0.2*0 = 0.30000000000000004 rounds to 0.3.
  const PsPath r = PsPath{LineTo{0.1, 0.2}}.transform(Matrix{3, 0, 0, 1, 0, 0});
  EXPECT_EQ(std::get<LineTo>(r[0]).x, 0.3);
  // The input path is unchanged.
  EXPECT_EQ(std::get<MoveTo>(p[0]), (MoveTo{100, 100}));
}
