// Double-precision roots of quadratics and cubics and the intersection of a
// cubic with an axis-aligned line.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "pixmill/path64.h"

using vorn_pixmill::Cubic64;
using vorn_pixmill::path64::Point64;
namespace path64 = vorn_pixmill::path64;

namespace {

// Coefficients of (t - r0)(t - r1)(t - r2).
std::vector<double> cubic_roots(double r0, double r1, double r2) {
  const double a = 1.0;
  const double b = -(r0 + r1 + r2);
  const double c = r0 * r1 + r0 * r2 + r1 * r2;
  const double d = -r0 * r1 * r2;
  double t[3];
  const std::size_t n = path64::cubic64::roots_valid_t(a, b, c, d, t);
  std::vector<double> v(t, t + n);
  std::sort(v.begin(), v.end());
  return v;
}

Cubic64 cubic(Point64 a, Point64 b, Point64 c, Point64 d) { return Cubic64{{a, b, c, d}}; }

}  // namespace

TEST(Path64, AlmostDequalUlps) {
  EXPECT_TRUE(path64::almost_dequal_ulps(1.0, 1.0 + 1e-7));   // decided in f32
  EXPECT_FALSE(path64::almost_dequal_ulps(1.0, 1.0 + 1e-5));
  EXPECT_TRUE(path64::almost_dequal_ulps(-0.0, 0.0));
  EXPECT_TRUE(path64::almost_dequal_ulps(1e39, 1e39 * (1 + 1e-7)));  // relative, beyond f32
  EXPECT_FALSE(path64::almost_dequal_ulps(1e39, 1.001e39));
  EXPECT_FALSE(path64::almost_dequal_ulps(1e39, std::nan("")));
}

TEST(Path64, QuadRoots) {
  double s[2];
  ASSERT_EQ(path64::quad64::roots_real(1, -3, 2, s), 2u);
  EXPECT_EQ(std::min(s[0], s[1]), 1.0);
  EXPECT_EQ(std::max(s[0], s[1]), 2.0);
  ASSERT_EQ(path64::quad64::roots_real(0, 2, -1, s), 1u);
  EXPECT_EQ(s[0], 0.5);
  EXPECT_EQ(path64::quad64::roots_real(0, 0, 0, s), 1u);  // every t: 0 stands for it
  EXPECT_EQ(s[0], 0.0);
  EXPECT_EQ(path64::quad64::roots_real(0, 0, 1, s), 0u);
  EXPECT_EQ(path64::quad64::roots_real(1, 0, 1, s), 0u);
  ASSERT_EQ(path64::quad64::roots_real(1, -1, 0.25, s), 1u);  // double root once
  EXPECT_EQ(s[0], 0.5);
  // A tiny leading coefficient with huge ratios is treated as linear.
  ASSERT_EQ(path64::quad64::roots_real(1e-20, 2, -1, s), 1u);
  EXPECT_EQ(s[0], 0.5);

  double t[2];
  ASSERT_EQ(path64::quad64::roots_valid_t(1, -3, 2, t), 1u);
  EXPECT_EQ(t[0], 1.0);
  ASSERT_EQ(path64::quad64::roots_valid_t(1, -1.5, 0.5, t), 2u);  // 0.5 and 1
}

TEST(Path64, CubicRootsValidT) {
  EXPECT_EQ(cubic_roots(0.25, 0.5, 0.75).size(), 3u);
  const auto three = cubic_roots(0.25, 0.5, 0.75);
  EXPECT_NEAR(three[0], 0.25, 1e-12);
  EXPECT_NEAR(three[1], 0.5, 1e-12);
  EXPECT_NEAR(three[2], 0.75, 1e-12);

  // Roots just outside the unit interval snap to its ends.
  const auto low = cubic_roots(-0.00001, 0.5, 3);
  ASSERT_EQ(low.size(), 2u);
  EXPECT_EQ(low[0], 0.0);
  EXPECT_NEAR(low[1], 0.5, 1e-12);
  const auto high = cubic_roots(1.00001, 0.5, -3);
  ASSERT_EQ(high.size(), 2u);
  EXPECT_NEAR(high[0], 0.5, 1e-12);
  EXPECT_EQ(high[1], 1.0);
  // Farther out they are dropped.
  EXPECT_EQ(cubic_roots(-0.1, 1.2, 3).size(), 0u);

  // A root at 0 (D negligible) and at 1 (coefficients summing to 0).
  EXPECT_EQ(cubic_roots(0, 0.5, 2), (std::vector<double>{0.0, 0.5}));
  const auto one = cubic_roots(1, 0.25, -2);
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[1], 1.0);
}

TEST(Path64, CubicDoubleRootIsKept) {
  // (t - 0.5)²(t + 1) = t³ - 0.75t + 0.25: R² equals Q³, so the one-root
  // branch runs and must add the double root at 0.5.
  double t[3];
  const std::size_t n = path64::cubic64::roots_valid_t(1, 0, -0.75, 0.25, t);
  ASSERT_EQ(n, 1u);
  EXPECT_NEAR(t[0], 0.5, 1e-12);
}

TEST(Path64, ChopAt) {
  const Cubic64 c = cubic({0, 0}, {0, 10}, {10, 10}, {10, 0});
  const auto half = c.chop_at(0.5);
  EXPECT_EQ(half[3], (Point64{5, 7.5}));
  EXPECT_EQ(half[1], (Point64{0, 5}));
  EXPECT_EQ(half[5], (Point64{10, 5}));
  const auto quarter = c.chop_at(0.25);
  const Point64 at = c.point_at_t(0.25);
  EXPECT_NEAR(quarter[3].x, at.x, 1e-12);
  EXPECT_NEAR(quarter[3].y, at.y, 1e-12);
  EXPECT_EQ(quarter[0], c.points[0]);
  EXPECT_EQ(quarter[6], c.points[3]);
  EXPECT_EQ(c.point_at_t(1.0), c.points[3]);
}

TEST(Path64, LineIntersections) {
  double roots[3];
  const Cubic64 straight = cubic({0, 0}, {1, 0}, {2, 0}, {3, 0});
  ASSERT_EQ(path64::line_cubic_intersections::vertical_intersect(straight, 1.5, roots), 1u);
  EXPECT_EQ(roots[0], 0.5);
  EXPECT_EQ(path64::line_cubic_intersections::vertical_intersect(straight, 4.0, roots), 0u);

  // The arch crosses y = 5 twice. Its algebraic roots miss the line by
  // about 1e-15, more than the 2^-52 accepted, so the bisection search takes
  // over; it stops at a resolution of 2^-24 without reaching 2^-52 and
  // reports no crossing (callers then search in f32).
  const Cubic64 arch = cubic({0, 0}, {0, 10}, {10, 10}, {10, 0});
  EXPECT_EQ(path64::line_cubic_intersections::horizontal_intersect(arch, 5.0, roots), 0u);
  EXPECT_EQ(path64::line_cubic_intersections::horizontal_intersect(arch, 8.0, roots), 0u);
  // The algebraic roots themselves are right.
  double t[3];
  ASSERT_EQ(path64::cubic64::roots_valid_t(0, -30, 30, -5, t), 2u);
  std::sort(t, t + 2);
  EXPECT_NEAR(t[0], (1 - std::sqrt(1.0 / 3)) / 2, 1e-12);
  EXPECT_NEAR(t[1], (1 + std::sqrt(1.0 / 3)) / 2, 1e-12);
  // An exact crossing is accepted by the algebraic solution.
  const Cubic64 flat_top = cubic({0, 0}, {1, 4}, {2, 4}, {3, 0});
  ASSERT_EQ(path64::line_cubic_intersections::horizontal_intersect(flat_top, 3.0, roots), 1u);
  EXPECT_EQ(roots[0], 0.5);
}

TEST(Path64, SearchRootsBisects) {
  // x(t) = 3t crosses 2.25 at t = 0.75, which the halving steps reach
  // exactly.
  const Cubic64 straight = cubic({0, 0}, {1, 0}, {2, 0}, {3, 0});
  double ext[6] = {};
  double roots[3];
  ASSERT_EQ(straight.search_roots(0, path64::SearchAxis::X, ext, 2.25, roots), 1u);
  EXPECT_EQ(roots[0], 0.75);
}

TEST(Path64, SearchRootsTerminatesOnBadInput) {
  // NaN coordinates must not make the bisection spin.
  const double nan = std::nan("");
  const Cubic64 bad = cubic({0, 0}, {nan, 1}, {2, nan}, {3, 0});
  double ext[6] = {};
  double roots[3];
  EXPECT_EQ(bad.search_roots(0, path64::SearchAxis::X, ext, 1.5, roots), 0u);
  double r2[3];
  path64::line_cubic_intersections::vertical_intersect(bad, 1.5, r2);  // returns, whatever it finds
}

TEST(Path64, SearchRootsFindsExactMidpoint) {
  const Cubic64 straight = cubic({0, 0}, {1, 0}, {2, 0}, {3, 0});
  double ext[6] = {};
  double roots[3];
  ASSERT_EQ(straight.search_roots(0, path64::SearchAxis::X, ext, 1.5, roots), 1u);
  EXPECT_EQ(roots[0], 0.5);
}
