// Curve flattening for flattenpath and the insideness tests, with its bound
// on the cutting depth.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>

#include "ops/graphics/insideness_ops.h"
#include "ops/graphics/path_query_ops.h"

namespace {

using vorn_ops::FlatSegment;
using vorn_ops::Point;
using vorn_ops::insideness_ops::flatten_cubic;
using vorn_ops::path_query_ops::subdivide_cubic;

constexpr double kR = 100;
const double kK = 4.0 / 3.0 * std::tan(3.141592653589793 / 8.0) * kR;
const Point kQ0{kR, 0}, kQ1{kR, kK}, kQ2{kK, kR}, kQ3{0, kR};

// The quarter circle flattened: every line end on the circle, every line
// midpoint within the flatness of it.
TEST(Flatten, QuarterCircleStaysWithinTheFlatness) {
  for (double flatness : {0.2, 1.0, 5.0}) {
    vorn_geometry::PsPath out;
    subdivide_cubic(out, kQ0, kQ1, kQ2, kQ3, flatness);
    std::vector<FlatSegment> segs;
    flatten_cubic(segs, kQ0, kQ1, kQ2, kQ3, flatness);
    ASSERT_EQ(out.size(), segs.size());
    // One chord would have its midpoint at radius 70.7, 29.3 short of the circle, so even a
    // flatness of 5 needs a cut.
    ASSERT_GT(out.size(), 1u);
    Point prev = kQ0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      const auto& l = std::get<vorn_geometry::LineTo>(out[i]);
      // A LineTo holds only its end, so the start comes from prev. The exact comparison requires
      // both routines to cut at the same points.
      EXPECT_EQ(segs[i], (FlatSegment{prev.x, prev.y, l.x, l.y}));
      EXPECT_NEAR(std::hypot(l.x, l.y), kR, 0.03);
      const double mx = (prev.x + l.x) / 2, my = (prev.y + l.y) / 2;
      EXPECT_LT(kR - std::hypot(mx, my), flatness + 0.03);
      prev = {l.x, l.y};
    }
    EXPECT_EQ(prev, kQ3);
  }
  // A finer flatness cuts more.
  vorn_geometry::PsPath coarse, fine;
  subdivide_cubic(coarse, kQ0, kQ1, kQ2, kQ3, 5.0);
  subdivide_cubic(fine, kQ0, kQ1, kQ2, kQ3, 0.2);
  EXPECT_GT(fine.size(), coarse.size());
}

TEST(Flatten, FlatCurveIsOneLine) {
  vorn_geometry::PsPath out;
  // The control points lie on the chord, so no cut is due. The single element also shows that the
  // start point is not emitted.
  subdivide_cubic(out, {0, 0}, {10, 0}, {20, 0}, {30, 0}, 0.2);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::get<vorn_geometry::LineTo>(out[0]), (vorn_geometry::LineTo{30, 0}));
}

TEST(Flatten, NonFiniteAndEnormousCurvesEndWithinTheDepthBound) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Point p0, c1, c2, p3;
    // Upper limit on the lines produced: 1 means the curve must not be cut at all.
    std::size_t most;
  };
  // Each level of halving at most doubles the pieces, so depth d gives no more than 2^d lines.
  const std::size_t bound = std::size_t{1} << vorn_ops::path_query_ops::kMaxSubdivideDepth;
  // The last two curves are finite, but squaring 1e200 or 1e300 overflows a double.
  const Case cases[] = {
      {{0, 0}, {nan, 0}, {1, 1}, {2, 0}, 1},
      {{0, 0}, {inf, 0}, {-inf, 1}, {2, 0}, 1},
      {{0, 0}, {1e300, 1e300}, {-1e300, 1e300}, {2, 0}, bound},
      {{-1e200, 0}, {0, 1e200}, {0, 1e200}, {1e200, 0}, bound},
  };
  for (const Case& c : cases) {
    vorn_geometry::PsPath out;
    subdivide_cubic(out, c.p0, c.c1, c.c2, c.p3, 0.2);
    EXPECT_GE(out.size(), 1u);
    EXPECT_LE(out.size(), c.most);
    std::vector<FlatSegment> segs;
    flatten_cubic(segs, c.p0, c.c1, c.c2, c.p3, 0.2);
    EXPECT_GE(segs.size(), 1u);
    EXPECT_LE(segs.size(), c.most);
    // The last line still ends at the curve's end.
    EXPECT_EQ(segs.back().x1, c.p3.x);
  }
}

}  // namespace
