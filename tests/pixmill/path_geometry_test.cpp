// Curve splitting for scan conversion: multiple splits, extrema, maximum
// curvature and axis intercepts.

#include <gtest/gtest.h>

#include <cmath>

#include "pixmill/path_geometry.h"

using vorn_pixmill_path::Point;
namespace pg = vorn_pixmill::path_geometry;

TEST(ChopCubic, AtSeveralParameters) {
  const Point src[4] = {{0, 0}, {0, 10}, {10, 10}, {10, 0}};
  Point dst[10];
  const float same[] = {0.5f, 0.5f};
  // The first cut, at 0.5, puts the joint at ((0 + 0 + 30 + 10) / 8, (0 + 30 + 30 + 0) / 8) = (5,
  // 7.5).
  pg::chop_cubic_at(src, same, dst);
  EXPECT_EQ(dst[3], (Point{5, 7.5f}));
  EXPECT_EQ(dst[6], (Point{10, 0}));
  // The renormalised parameter 0 is invalid: a degenerate last piece.
  for (int i = 7; i < 10; ++i) EXPECT_EQ(dst[i], (Point{10, 0})) << i;

  const float two[] = {0.25f, 0.5f};
  // Parameters refer to the whole curve, so after the cut at 0.25 the second becomes (0.5 - 0.25)
  // / 0.75 = 1/3 of the remainder. Three pieces share their joints, which gives 10 points with
  // joints at 3 and 6.
  pg::chop_cubic_at(src, two, dst);
  const Point q = pg::eval_cubic_pos_at(src, 0.25f);
  const Point h = pg::eval_cubic_pos_at(src, 0.5f);
  EXPECT_NEAR(dst[3].x, q.x, 1e-5);
  EXPECT_NEAR(dst[3].y, q.y, 1e-5);
  EXPECT_NEAR(dst[6].x, h.x, 1e-5);
  EXPECT_NEAR(dst[6].y, h.y, 1e-5);
  EXPECT_EQ(dst[9], src[3]);

  Point copy[4];
  pg::chop_cubic_at(src, {}, copy);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(copy[i], src[i]);
}

TEST(ChopCubic, AtYExtrema) {
  Point dst[10];
  const Point mono[4] = {{0, 0}, {1, 2}, {2, 5}, {3, 9}};
  // The result counts the extrema, not the pieces; with none, the four points are still copied to
  // dst.
  EXPECT_EQ(pg::chop_cubic_at_y_extrema(mono, dst), 0u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(dst[i], mono[i]);

  // One extremum: two pieces meeting exactly flat.
  const Point arch[4] = {{0, 0}, {1, 10}, {2, 10}, {3, 0}};
  ASSERT_EQ(pg::chop_cubic_at_y_extrema(arch, dst), 1u);
  // Compared exactly: a control point a rounding error beyond the joint would make its piece no
  // longer monotonic.
  EXPECT_EQ(dst[2].y, dst[3].y);
  EXPECT_EQ(dst[4].y, dst[3].y);
  EXPECT_NEAR(dst[3].y, 7.5f, 1e-5);
  EXPECT_EQ(dst[6], arch[3]);

  // Two extrema: three pieces, each monotonic in y.
  const Point s_curve[4] = {{0, 0}, {1, 10}, {2, -10}, {3, 0}};
  // The y derivative is proportional to 6t² - 6t + 1, with roots near 0.211 and 0.789, both inside
  // the curve.
  ASSERT_EQ(pg::chop_cubic_at_y_extrema(s_curve, dst), 2u);
  EXPECT_EQ(dst[5].y, dst[6].y);
  EXPECT_EQ(dst[7].y, dst[6].y);
  for (int piece = 0; piece < 3; ++piece) {
    const Point* p = dst + 3 * piece;
    const bool up = p[3].y >= p[0].y;
    // Tests the control points, which is stricter than testing the curve: ordered control values
    // imply a monotonic piece.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(up ? p[i].y <= p[i + 1].y : p[i].y >= p[i + 1].y) << piece;
  }

  // The same along x.
  const Point sideways[4] = {{0, 0}, {10, 1}, {10, 2}, {0, 3}};
  ASSERT_EQ(pg::chop_cubic_at_x_extrema(sideways, dst), 1u);
  EXPECT_EQ(dst[2].x, dst[3].x);
  EXPECT_EQ(dst[4].x, dst[3].x);
}

TEST(ChopCubic, AtMaxCurvature) {
  float t[3];
  // Room for three cuts: four pieces of three points each, plus the final end point.
  Point dst[13];
  const Point line[4] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
  // Unlike the extrema functions, this returns the number of pieces, so an uncut curve gives 1.
  EXPECT_EQ(pg::chop_cubic_at_max_curvature(line, t, dst), 1u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(dst[i], line[i]);

  const Point arch[4] = {{0, 0}, {0, 10}, {10, 10}, {10, 0}};
  const std::size_t pieces = pg::chop_cubic_at_max_curvature(arch, t, dst);
  ASSERT_GE(pieces, 2u);
  // Only pieces - 1 entries of t are checked, one for each joint.
  for (std::size_t i = 0; i + 1 < pieces; ++i) {
    EXPECT_GT(t[i], 0.0f);
    EXPECT_LT(t[i], 1.0f);
  }
  EXPECT_EQ(dst[3 * pieces], arch[3]);
}

TEST(ChopCubic, AtIntercept) {
  const Point straight[4] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};
  Point dst[7];
  // With true the cut is at an x value: x(t) = 3t reaches 1.5 at t = 0.5.
  ASSERT_TRUE(pg::cubic_dchop_at_intercept(straight, 1.5f, true, dst));
  EXPECT_EQ(dst[3], (Point{1.5f, 0}));
  EXPECT_EQ(dst[0], straight[0]);
  EXPECT_EQ(dst[6], straight[3]);
  EXPECT_FALSE(pg::cubic_dchop_at_intercept(straight, 5.0f, true, dst));
  EXPECT_FALSE(pg::cubic_dchop_at_intercept(straight, 1.0f, false, dst));  // y is 0 throughout
}

TEST(ChopQuad, AtExtrema) {
  Point dst[5];
  const Point hump[3] = {{0, 0}, {1, 10}, {2, 0}};
  // y runs 0, 10, 0, so the top lies at t = 0.5 with y = 0.5 * 10 = 5.
  ASSERT_EQ(pg::chop_quad_at_y_extrema(hump, dst), 1u);
  EXPECT_EQ(dst[2], (Point{1, 5}));
  EXPECT_EQ(dst[1].y, 5.0f);
  EXPECT_EQ(dst[3].y, 5.0f);
  EXPECT_EQ(dst[4], hump[2]);

  const Point mono[3] = {{0, 0}, {1, 1}, {2, 4}};
  EXPECT_EQ(pg::chop_quad_at_y_extrema(mono, dst), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dst[i], mono[i]);

  const Point sideways[3] = {{0, 0}, {8, 1}, {0, 2}};
  ASSERT_EQ(pg::chop_quad_at_x_extrema(sideways, dst), 1u);
  EXPECT_EQ(dst[2].x, 4.0f);

  Point half[5];
  pg::chop_quad_at(mono, 0.5f, half);
  EXPECT_EQ(half[2], (Point{1, 1.5f}));
}
