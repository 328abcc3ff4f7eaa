// Single-precision curve maths: quadratic roots, cubic splitting, tangents,
// maximum curvature, cusps, conic approximation and unit arcs.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "pixmill_path/path_geometry.h"

using vorn_pixmill_path::AutoConicToQuads;
using vorn_pixmill_path::Conic;
using vorn_pixmill_path::PathDirection;
using vorn_pixmill_path::Point;
using vorn_pixmill_path::Transform;
namespace pg = vorn_pixmill_path::path_geometry;

namespace {

std::vector<float> quad_roots(float a, float b, float c) {
  float r[3];
  const std::size_t n = pg::find_unit_quad_roots(a, b, c, r);
  return {r, r + n};
}

}  // namespace

TEST(CurveMath, FindUnitQuadRoots) {
  struct Case {
    float a, b, c;
    std::vector<float> roots;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {1, -1, 0.25f, {0.5f}},           // double root, once
      {0, 2, -1, {0.5f}},               // linear
      {1, -1, 0, {}},                   // roots exactly 0 and 1 are excluded
      {1, -1, 0.1875f, {0.25f, 0.75f}}, // ascending
      {-1, 1, -0.1875f, {0.25f, 0.75f}},
      {1, 0, 1, {}},                    // no real roots
      {0, 0, 1, {}},
      {0, 2, 1, {}},                    // root -0.5
      {nan, 1, 1, {}},
      {1, nan, 0.25f, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quad_roots(c.a, c.b, c.c), c.roots) << c.a << " " << c.b << " " << c.c;
  }
}

TEST(CurveMath, QuadRootDiscriminantInDouble) {
  // Roots 2^-12 apart near 0.3: B² and 4AC agree in their first 6 digits,
  // which in f32 leaves the discriminant with no correct digit.
  const float b = static_cast<float>(-(0.3 + 0.3 + 1.0 / 4096));
  const float c = static_cast<float>(0.3 * (0.3 + 1.0 / 4096));
  const double disc = std::sqrt(static_cast<double>(b) * b - 4.0 * c);
  const auto roots = quad_roots(1.0f, b, c);
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_NEAR(roots[0], (-b - disc) / 2, 1e-7);
  EXPECT_NEAR(roots[1], (-b + disc) / 2, 1e-7);
}

TEST(CurveMath, ChopCubicAt2) {
  const Point src[4] = {{0, 0}, {0, 10}, {10, 10}, {10, 0}};
  Point dst[7];
  pg::chop_cubic_at2(src, 0.5f, dst);
  const Point expect[7] = {{0, 0}, {0, 5}, {2.5f, 7.5f}, {5, 7.5f}, {7.5f, 7.5f}, {10, 5}, {10, 0}};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(dst[i], expect[i]) << i;
  EXPECT_EQ(pg::eval_cubic_pos_at(src, 0.5f), (Point{5, 7.5f}));
}

TEST(CurveMath, TangentAtDegenerateEnds) {
  const Point general[4] = {{0, 0}, {3, 0}, {6, 3}, {6, 6}};
  EXPECT_EQ(pg::eval_cubic_tangent_at(general, 0.0f), (Point{3, 0}));
  EXPECT_EQ(pg::eval_cubic_tangent_at(general, 1.0f), (Point{0, 3}));

  const Point first_double[4] = {{0, 0}, {0, 0}, {4, 2}, {8, 8}};
  EXPECT_EQ(pg::eval_cubic_tangent_at(first_double, 0.0f), (Point{4, 2}));
  const Point last_double[4] = {{0, 0}, {1, 5}, {8, 8}, {8, 8}};
  EXPECT_EQ(pg::eval_cubic_tangent_at(last_double, 1.0f), (Point{7, 3}));
  // Both neighbours coincide too: the chord.
  const Point chord[4] = {{0, 0}, {0, 0}, {0, 0}, {5, 1}};
  EXPECT_EQ(pg::eval_cubic_tangent_at(chord, 0.0f), (Point{5, 1}));
}

TEST(CurveMath, MaxCurvature) {
  float t[3];
  // A symmetric arch is most curved at its middle.
  const Point arch[4] = {{0, 0}, {0, 10}, {10, 10}, {10, 0}};
  const std::size_t n = pg::find_cubic_max_curvature(arch, t);
  ASSERT_GE(n, 1u);
  bool has_middle = false;
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_GE(t[i], 0.0f);
    EXPECT_LE(t[i], 1.0f);
    if (i > 0) {
      EXPECT_LT(t[i - 1], t[i]);
    }
    has_middle = has_middle || std::fabs(t[i] - 0.5f) < 1e-4f;
  }
  EXPECT_TRUE(has_middle);

  // A straight, evenly parametrised cubic has no second derivative: the
  // quadratic fallback finds nothing.
  const Point line[4] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
  EXPECT_EQ(pg::find_cubic_max_curvature(line, t), 0u);
}

TEST(CurveMath, Cusp) {
  const Point cusp[4] = {{0, 0}, {10, 10}, {0, 10}, {10, 0}};
  const auto t = pg::find_cubic_cusp(cusp);
  ASSERT_TRUE(t);
  EXPECT_NEAR(*t, 0.5f, 0.001f);

  const Point arch[4] = {{0, 0}, {0, 10}, {10, 10}, {10, 0}};
  EXPECT_FALSE(pg::find_cubic_cusp(arch));  // its legs do not cross
  const Point doubled[4] = {{0, 0}, {0, 0}, {0, 10}, {10, 0}};
  EXPECT_FALSE(pg::find_cubic_cusp(doubled));
  // Crossing legs but a loop, not a cusp.
  const Point loop[4] = {{0, 0}, {20, 10}, {-10, 10}, {10, 0}};
  EXPECT_FALSE(pg::find_cubic_cusp(loop));
}

TEST(CurveMath, ConicToQuadsCounts) {
  const auto unit = AutoConicToQuads::compute({0, 0}, {1, 0}, {1, 1}, 1.0f);
  ASSERT_TRUE(unit);
  EXPECT_EQ(unit->len, 2);  // level 1 is the minimum
  EXPECT_EQ(unit->points[4], (Point{1, 1}));

  const float r = 10000;
  const auto big = AutoConicToQuads::compute({r, 0}, {r, r}, {0, r}, 0.70710677f);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->len, 16);
  EXPECT_EQ(big->points[0], (Point{r, 0}));
  EXPECT_EQ(big->points[32], (Point{0, r}));
  for (int i = 2; i <= 32; i += 2) EXPECT_NEAR(std::hypot(big->points[i].x, big->points[i].y), r, 0.5) << i;

  const auto medium = AutoConicToQuads::compute({100, 0}, {100, 100}, {0, 100}, 0.70710677f);
  ASSERT_TRUE(medium);
  EXPECT_EQ(medium->len, 8);

  EXPECT_FALSE(AutoConicToQuads::compute({0, 0}, {1e30f, 1e30f}, {1, 1}, 0.5f));
  EXPECT_FALSE(AutoConicToQuads::compute({0, 0}, {std::numeric_limits<float>::quiet_NaN(), 1}, {1, 1}, 0.5f));
}

TEST(CurveMath, ConicHalvesStayMonotonicInY) {
  // A y-monotonic conic with a heavy weight: every quadratic of its
  // approximation must stay y-monotonic.
  const auto q = AutoConicToQuads::compute({0, 0}, {1000, 0.001f}, {1, 1000}, 40.0f);
  ASSERT_TRUE(q);
  for (int i = 0; i < q->len; ++i) {
    const float y0 = q->points[2 * i].y, y1 = q->points[2 * i + 1].y, y2 = q->points[2 * i + 2].y;
    EXPECT_LE(y0, y1) << i;
    EXPECT_LE(y1, y2) << i;
  }
}

TEST(CurveMath, UnitArc) {
  Conic arcs[5];
  // 90° clockwise (towards increasing y): one quarter conic.
  auto n = Conic::build_unit_arc({1, 0}, {0, 1}, PathDirection::Clockwise, Transform::identity(), arcs);
  ASSERT_TRUE(n);
  ASSERT_EQ(*n, 1u);
  EXPECT_EQ(arcs[0].points[0], (Point{1, 0}));
  EXPECT_EQ(arcs[0].points[1], (Point{1, 1}));
  EXPECT_EQ(arcs[0].points[2], (Point{0, 1}));
  EXPECT_EQ(arcs[0].weight, 0.70710677f);

  // 135°: a quarter plus a conic of weight cos(22.5°).
  const float h = std::sqrt(0.5f);
  n = Conic::build_unit_arc({1, 0}, {-h, h}, PathDirection::Clockwise, Transform::identity(), arcs);
  ASSERT_TRUE(n);
  ASSERT_EQ(*n, 2u);
  EXPECT_NEAR(arcs[1].weight, 0.9238795f, 1e-6);
  EXPECT_NEAR(arcs[1].points[2].x, -h, 1e-6);
  EXPECT_NEAR(arcs[1].points[2].y, h, 1e-6);

  // 180°: two quarters.
  n = Conic::build_unit_arc({0, 1}, {0, -1}, PathDirection::Clockwise, Transform::identity(), arcs);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2u);

  // Coincident vectors give nothing.
  EXPECT_FALSE(Conic::build_unit_arc({1, 0}, {1, 0}, PathDirection::Clockwise, Transform::identity(), arcs));
  EXPECT_FALSE(
      Conic::build_unit_arc({1, 0}, {1, 0}, PathDirection::CounterClockwise, Transform::identity(), arcs));

  // Counter-clockwise 90° is flipped, then mapped by the caller's transform
  // (here: radius 2 about (10, 20)).
  n = Conic::build_unit_arc({1, 0}, {0, -1}, PathDirection::CounterClockwise, Transform{2, 0, 0, 2, 10, 20},
                            arcs);
  ASSERT_TRUE(n);
  ASSERT_EQ(*n, 1u);
  EXPECT_EQ(arcs[0].points[0], (Point{12, 20}));
  EXPECT_EQ(arcs[0].points[1], (Point{12, 18}));
  EXPECT_EQ(arcs[0].points[2], (Point{10, 18}));
}

TEST(CurveMath, ValidUnitDivide) {
  EXPECT_EQ(*pg::valid_unit_divide(1, 4), 0.25f);
  EXPECT_EQ(*pg::valid_unit_divide(-1, -4), 0.25f);
  EXPECT_FALSE(pg::valid_unit_divide(0, 4));
  EXPECT_FALSE(pg::valid_unit_divide(4, 4));
  EXPECT_FALSE(pg::valid_unit_divide(1, 0));
  EXPECT_FALSE(pg::valid_unit_divide(-1, 4));
  EXPECT_FALSE(pg::valid_unit_divide(1e-45f, 1e30f));  // underflows to 0
  EXPECT_EQ(pg::clamp_unit(std::numeric_limits<float>::infinity()), 0.0f);
  EXPECT_EQ(pg::clamp_unit(std::numeric_limits<float>::quiet_NaN()), 0.0f);
  EXPECT_EQ(pg::clamp_unit(1.5f), 1.0f);
  EXPECT_EQ(pg::clamp_unit(-0.5f), 0.0f);
}
