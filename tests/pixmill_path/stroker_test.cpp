// The stroker: outlines of lines, polylines, quadratics and cubics with every
// cap and join, degenerate contours, the resolution scale, and the failure
// paths of curve offsetting.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "pixmill_path/path_geometry.h"
#include "pixmill_path/stroker.h"
#include "stroke_test_util.h"

using vorn_pixmill_path::LineCap;
using vorn_pixmill_path::LineJoin;
using vorn_pixmill_path::Path;
using vorn_pixmill_path::PathBuilder;
using vorn_pixmill_path::PathStroker;
using vorn_pixmill_path::PathVerb;
using vorn_pixmill_path::Point;
using vorn_pixmill_path::Rect;
using vorn_pixmill_path::Stroke;
using vorn_pixmill_path::Transform;
using stroke_test::contours;
using stroke_test::near;
using stroke_test::polyline;
using stroke_test::verb_text;
namespace stroker = vorn_pixmill_path::stroker;
namespace pg = vorn_pixmill_path::path_geometry;

namespace {

Stroke style(float width, LineCap cap = LineCap::Butt, LineJoin join = LineJoin::Miter,
             float miter_limit = 4.0f) {
  Stroke s;
  s.width = width;
  s.line_cap = cap;
  s.line_join = join;
  s.miter_limit = miter_limit;
  return s;
}

std::vector<Point> points(const Path& p) { return {p.points().begin(), p.points().end()}; }

void expect_points_near(const std::vector<Point>& got, const std::vector<Point>& want,
                        float eps = 1e-4f) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(near(got[i], want[i], eps))
        << "point " << i << ": (" << got[i].x << ", " << got[i].y << ") want (" << want[i].x
        << ", " << want[i].y << ")";
  }
}

void expect_bounds_near(const Rect& r, float l, float t, float rr, float b) {
  EXPECT_NEAR(r.left(), l, 1e-5f);
  EXPECT_NEAR(r.top(), t, 1e-5f);
  EXPECT_NEAR(r.right(), rr, 1e-5f);
  EXPECT_NEAR(r.bottom(), b, 1e-5f);
}

// End points of every quadratic of a path, with their start points, as
// (start, control, end) triples.
std::vector<std::array<Point, 3>> quads_of(const Path& p) {
  std::vector<std::array<Point, 3>> out;
  std::size_t pi = 0;
  Point last{};
  for (const PathVerb v : p.verbs()) {
    const std::size_t n = vorn_pixmill_path::points_of(v);
    if (v == PathVerb::Quad) out.push_back({last, p.points()[pi], p.points()[pi + 1]});
    if (n > 0) last = p.points()[pi + n - 1];
    pi += n;
  }
  return out;
}

}  // namespace

TEST(Stroker, RefusesWidthsThatAreNotFinitePositive) {
  const Path line = polyline({{0, 0}, {10, 0}});
  const float inf = std::numeric_limits<float>::infinity();
  for (const float w : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), inf, -inf}) {
    EXPECT_FALSE(line.stroke(style(w), 1.0f)) << w;
  }
  EXPECT_TRUE(line.stroke(style(1e-6f), 1.0f));
}

TEST(Stroker, ResolutionScale) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    Transform ts;
    float want;
  };
  const Case cases[] = {
      {Transform::from_scale(2, 3), 3.0f},
      {Transform{0, 0, 0, 0, 5, 5}, 1.0f},
      {Transform{nan, 0, 0, 1, 0, 0}, 1.0f},
      {Transform{3, 4, 0, 1, 0, 0}, 5.0f},          // length of (scale_x, skew_x)
      {Transform{0, 1, 6, 8, 100, 100}, 10.0f},     // length of (skew_y, scale_y)
      {Transform{1e30f, 1e30f, 0, 0, 0, 0}, 1.4142135e30f},  // sum of squares overflows f32
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(stroker::compute_resolution_scale(c.ts), c.want);
    EXPECT_FLOAT_EQ(PathStroker::compute_resolution_scale(c.ts), c.want);
  }
}

TEST(Stroker, StraightLineWithEachCap) {
  const Path line = polyline({{0, 0}, {10, 0}});
  {
    const auto out = line.stroke(style(2, LineCap::Butt), 1.0f);
    ASSERT_TRUE(out);
    EXPECT_EQ(verb_text(out->verbs()), "MLLLLZ");
    expect_points_near(points(*out), {{0, -1}, {10, -1}, {10, 1}, {0, 1}, {0, -1}});
  }
  {
    // Both offsets are extended by half the width; the replaced end points
    // are not revisited.
    const auto out = line.stroke(style(2, LineCap::Square), 1.0f);
    ASSERT_TRUE(out);
    EXPECT_EQ(verb_text(out->verbs()), "MLLLLZ");
    expect_points_near(points(*out), {{0, -1}, {11, -1}, {11, 1}, {-1, 1}, {-1, -1}});
  }
  {
    const auto out = line.stroke(style(2, LineCap::Round), 1.0f);
    ASSERT_TRUE(out);
    EXPECT_FLOAT_EQ(out->bounds().left(), -1);
    EXPECT_FLOAT_EQ(out->bounds().right(), 11);
    EXPECT_FLOAT_EQ(out->bounds().top(), -1);
    EXPECT_FLOAT_EQ(out->bounds().bottom(), 1);
    // Each cap is two quarter conics, two quadratics each at this size; the
    // quadratics' end points lie on the cap's circle.
    const auto quads = quads_of(*out);
    ASSERT_EQ(quads.size(), 8u);
    for (const auto& q : quads) {
      const Point centre = q[2].x > 5 ? Point{10, 0} : Point{0, 0};
      EXPECT_NEAR((q[2] - centre).length(), 1.0f, 1e-5f);
    }
  }
}

TEST(Stroker, SquareCapAtTheEndOfACurve) {
  // The end of (0,0) ~ (5,5) ~ (10,0), heading (1, -1)/√2: the cap draws
  // lines to P + N + V, P - N + V and back to the inner side's end P - N.
  PathBuilder b;
  b.move_to(0, 0);
  b.quad_to(5, 5, 10, 0);
  const auto out = std::move(b).finish()->stroke(style(2, LineCap::Square), 1.0f);
  ASSERT_TRUE(out);
  const float h = std::sqrt(0.5f);
  const std::vector<Point> want = {{10 - h, -h}, {10, -2 * h}, {10 + 2 * h, 0}, {10 + h, h}};
  const std::vector<Point> got = points(*out);
  std::size_t at = got.size();
  for (std::size_t i = 0; i + want.size() <= got.size(); ++i) {
    if (near(got[i], want[0])) at = i;
  }
  ASSERT_LT(at + want.size(), got.size() + 1);
  expect_points_near({got.begin() + static_cast<std::ptrdiff_t>(at),
                      got.begin() + static_cast<std::ptrdiff_t>(at + want.size())},
                     want);
}

// The corner of (0,0) → (10,0) → (10,10), width 2, turning clockwise: the
// outer side's points from the first offset's end to the second's start.
TEST(Stroker, CornerJoins) {
  const Path corner = polyline({{0, 0}, {10, 0}, {10, 10}});
  struct Case {
    const char* name;
    LineJoin join;
    float miter_limit;
    std::string verbs;
    std::vector<Point> outer;  // points up to the outer end (11, 10)
  };
  const float k = 0.41421354f;  // tan(22.5°): where the clip line cuts the offsets
  const Case cases[] = {
      {"miter", LineJoin::Miter, 4.0f, "MLLLLLLLLZ", {{0, -1}, {11, -1}, {11, 10}}},
      // The exact right-angle miter point also at the smallest allowed limit.
      {"miter at root 2", LineJoin::Miter, 1.4142137f, "MLLLLLLLLZ", {{0, -1}, {11, -1}, {11, 10}}},
      {"miter below root 2", LineJoin::Miter, 1.4f, "MLLLLLLLLLZ",
       {{0, -1}, {10, -1}, {11, 0}, {11, 10}}},
      {"miter limit 1 is bevel", LineJoin::Miter, 1.0f, "MLLLLLLLLLZ",
       {{0, -1}, {10, -1}, {11, 0}, {11, 10}}},
      {"miter limit below 1 is bevel", LineJoin::Miter, 0.5f, "MLLLLLLLLLZ",
       {{0, -1}, {10, -1}, {11, 0}, {11, 10}}},
      {"bevel", LineJoin::Bevel, 4.0f, "MLLLLLLLLLZ", {{0, -1}, {10, -1}, {11, 0}, {11, 10}}},
      {"miter clip limit 1 still clips", LineJoin::MiterClip, 1.0f, "MLLLLLLLLLLZ",
       {{0, -1}, {10 + k, -1}, {11, -k}, {11, 0}, {11, 10}}},
      {"miter clip within limit", LineJoin::MiterClip, 4.0f, "MLLLLLLLLZ",
       {{0, -1}, {11, -1}, {11, 10}}},
  };
  // Inner side, reversed, then the start cap: the same for every join.
  const std::vector<Point> inner = {{9, 10}, {9, 0}, {10, 0}, {10, 1}, {0, 1}, {0, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = corner.stroke(style(2, LineCap::Butt, c.join, c.miter_limit), 1.0f);
    ASSERT_TRUE(out);
    EXPECT_EQ(verb_text(out->verbs()), c.verbs);
    std::vector<Point> want = c.outer;
    want.insert(want.end(), inner.begin(), inner.end());
    expect_points_near(points(*out), want);
  }
}

TEST(Stroker, MiterLimitOneMatchesBevelOnEveryAngle) {
  for (const float angle : {20.0f, 60.0f, 90.0f, 135.0f, 170.0f}) {
    const float r = angle * 3.14159265f / 180.0f;
    const Path p = polyline({{0, 0}, {10, 0}, {10 + 10 * std::cos(r), 10 * std::sin(r)}});
    const auto miter = p.stroke(style(3, LineCap::Round, LineJoin::Miter, 1.0f), 1.0f);
    const auto bevel = p.stroke(style(3, LineCap::Round, LineJoin::Bevel, 1.0f), 1.0f);
    ASSERT_TRUE(miter && bevel);
    EXPECT_EQ(*miter, *bevel) << angle;
  }
}

TEST(Stroker, StraightAndReversedTurns) {
  // Collinear segments in the same direction: no join geometry at all.
  {
    const auto out = polyline({{0, 0}, {5, 0}, {10, 0}}).stroke(style(2), 1.0f);
    ASSERT_TRUE(out);
    EXPECT_EQ(verb_text(out->verbs()), "MLLLLLLZ");
    expect_points_near(points(*out), {{0, -1}, {5, -1}, {10, -1}, {10, 1}, {5, 1}, {0, 1}, {0, -1}});
  }
  // A line turning back on itself: blunt with Miter, clipped at the miter
  // length with MiterClip.
  const Path back = polyline({{0, 0}, {10, 0}, {5, 0}});
  {
    const auto out = back.stroke(style(2, LineCap::Butt, LineJoin::Miter, 4), 1.0f);
    ASSERT_TRUE(out);
    const auto c = contours(*out);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].verbs, "MLLLLLLLLLZ");
    expect_points_near(c[0].points, {{0, -1}, {10, -1}, {10, 1}, {5, 1}, {5, -1}, {10, -1},
                                     {10, 0}, {10, 1}, {0, 1}, {0, -1}});
  }
  {
    const auto out = back.stroke(style(2, LineCap::Butt, LineJoin::MiterClip, 4), 1.0f);
    ASSERT_TRUE(out);
    EXPECT_FLOAT_EQ(out->bounds().right(), 14.0f);
    const auto c = contours(*out);
    ASSERT_EQ(c.size(), 1u);
    expect_points_near({c[0].points.begin(), c[0].points.begin() + 5},
                       {{0, -1}, {14, -1}, {14, 1}, {10, 1}, {5, 1}});
  }
  // Just short of a reversal the clip stays at the miter length too.
  {
    const auto out = polyline({{0, 0}, {10, 0}, {0, 0.01f}})
                         .stroke(style(2, LineCap::Butt, LineJoin::MiterClip, 4), 1.0f);
    ASSERT_TRUE(out);
    EXPECT_NEAR(out->bounds().right(), 14.0f, 0.01f);
    EXPECT_NEAR(out->bounds().top(), -1.0f, 0.01f);
  }
}

TEST(Stroker, RoundJoinsAreConicsOnTheJoinCircle) {
  // Called directly: a 90° turn is one quarter conic, a 135° turn a quarter
  // and a conic of weight cos(22.5°); at radius 10 each conic gives two
  // quadratics whose end points lie on the circle.
  struct Case {
    float degrees;
    std::size_t quads;
  };
  for (const Case c : {Case{90, 2}, Case{135, 4}, Case{30, 2}}) {
    SCOPED_TRACE(c.degrees);
    const float r = c.degrees * 3.14159265f / 180.0f;
    const Point before{0, -1};  // heading +x
    const Point dir{std::cos(r), std::sin(r)};
    const Point after{dir.y, -dir.x};
    const Point pivot{50, 50};
    PathBuilder outer, inner;
    outer.move_to(pivot + before * 10);
    inner.move_to(pivot - before * 10);
    stroker::round_joiner(before, pivot, after, 10, 0, true, true, outer, inner);
    std::size_t quads = 0;
    for (const PathVerb v : outer.verbs()) quads += v == PathVerb::Quad;
    EXPECT_EQ(quads, c.quads);
    for (std::size_t i = 2; i < outer.points().size(); i += 2) {
      EXPECT_NEAR((outer.points()[i] - pivot).length(), 10.0f, 1e-4f);
    }
    EXPECT_TRUE(near(*outer.last_point(), pivot + after * 10));
    // Inner completion: through the pivot to the inner start of the next
    // segment.
    ASSERT_EQ(inner.points().size(), 3u);
    EXPECT_TRUE(near(inner.points()[1], pivot));
    EXPECT_TRUE(near(inner.points()[2], pivot - after * 10));
  }
  // Nearly straight: nothing.
  PathBuilder outer, inner;
  outer.move_to(0, 0);
  stroker::round_joiner({0, -1}, {0, 0}, {0, -1}, 10, 0, true, true, outer, inner);
  EXPECT_EQ(outer.len(), 1u);
  EXPECT_TRUE(inner.is_empty());
}

TEST(Stroker, CounterClockwiseJoinsSwapSides) {
  // Turning the other way, the join geometry goes to the inner builder.
  const Point before{0, -1};
  const Point after{-1, 0};  // heading -y after heading +x
  const Point pivot{10, 0};
  PathBuilder outer, inner;
  outer.move_to(10, -1);
  inner.move_to(10, 1);
  stroker::bevel_joiner(before, pivot, after, 1, 0, true, true, outer, inner);
  // The bevel lands on the inner builder, at P - after·r ...
  ASSERT_EQ(inner.points().size(), 2u);
  EXPECT_TRUE(near(inner.points()[1], {11, 0}));
  // ... and the outer builder gets the pivot completion.
  ASSERT_EQ(outer.points().size(), 3u);
  EXPECT_TRUE(near(outer.points()[1], pivot));
  EXPECT_TRUE(near(outer.points()[2], {9, 0}));
}

TEST(Stroker, ClosedSquareGivesOuterAndReversedInner) {
  const Path square = PathBuilder::from_rect(*Rect::from_ltrb(0, 0, 10, 10));
  const auto out = square.stroke(style(2), 1.0f);
  ASSERT_TRUE(out);
  const auto c = contours(*out);
  ASSERT_EQ(c.size(), 2u);
  // The outer side starts where its first offset did; the closing join
  // moves its last point to the corner.
  EXPECT_EQ(c[0].verbs, "MLLLLZ");
  expect_points_near(c[0].points, {{0, -1}, {11, -1}, {11, 11}, {-1, 11}, {-1, -1}});
  // The inner side, reversed, goes through each pivot: the winding fill
  // covers the corners it cuts.
  EXPECT_EQ(c[1].verbs, "MLLLLLLLLLLLLZ");
  expect_points_near(c[1].points, {{0, 1}, {0, 0}, {1, 0}, {1, 10}, {0, 10}, {0, 9}, {10, 9},
                                   {10, 10}, {9, 10}, {9, 0}, {10, 0}, {10, 1}, {0, 1}});
  EXPECT_EQ(out->bounds(), *Rect::from_ltrb(-1, -1, 11, 11));
}

TEST(Stroker, OpenPolylineIsOneClosedOutline) {
  const auto out = polyline({{0, 0}, {10, 0}, {10, 10}, {20, 10}}).stroke(style(2, LineCap::Round), 1.0f);
  ASSERT_TRUE(out);
  const auto c = contours(*out);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].verbs.back(), 'Z');
}

TEST(Stroker, DotsFromZeroLengthContours) {
  PathBuilder b;
  b.move_to(5, 5);
  b.close();
  const Path lone_move = *std::move(b).finish();
  const Path zero_line = polyline({{5, 5}, {5, 5}});
  for (const Path* p : {&lone_move, &zero_line}) {
    EXPECT_FALSE(p->stroke(style(4, LineCap::Butt), 1.0f));
    const auto round = p->stroke(style(4, LineCap::Round), 1.0f);
    ASSERT_TRUE(round);
    expect_bounds_near(round->bounds(), 3, 3, 7, 7);
    for (const auto& q : quads_of(*round)) EXPECT_NEAR((q[2] - Point{5, 5}).length(), 2.0f, 1e-5f);
    const auto square = p->stroke(style(4, LineCap::Square), 1.0f);
    ASSERT_TRUE(square);
    EXPECT_EQ(square->bounds(), *Rect::from_ltrb(3, 3, 7, 7));
    // Every point on the square's boundary (the first is the middle of a
    // side, where the outer offset started).
    EXPECT_EQ(square->points().size(), 5u);
    for (const Point q : square->points()) {
      EXPECT_TRUE(q.x == 3 || q.x == 7 || q.y == 3 || q.y == 7) << q.x << "," << q.y;
    }
  }
  // A closed contour of zero length keeps caps too.
  const auto closed_dot = polyline({{5, 5}, {5, 5}}, true).stroke(style(4, LineCap::Round), 1.0f);
  ASSERT_TRUE(closed_dot);
  expect_bounds_near(closed_dot->bounds(), 3, 3, 7, 7);
}

TEST(Stroker, ZeroLengthLinesBeforeARealOneAreDropped) {
  // The square caps follow the direction p → q, not the upright default.
  const auto with_zero = polyline({{0, 0}, {0, 0}, {10, 0}}).stroke(style(2, LineCap::Square), 1.0f);
  const auto plain = polyline({{0, 0}, {10, 0}}).stroke(style(2, LineCap::Square), 1.0f);
  ASSERT_TRUE(with_zero && plain);
  EXPECT_EQ(*with_zero, *plain);
  // After a joined segment a zero-length line is always dropped.
  const auto trailing = polyline({{0, 0}, {10, 0}, {10, 0}}).stroke(style(2, LineCap::Square), 1.0f);
  ASSERT_TRUE(trailing);
  EXPECT_EQ(*trailing, *plain);
}

TEST(Stroker, CollinearQuadratics) {
  // Control point between the ends: one straight line.
  PathBuilder b;
  b.move_to(0, 0);
  b.quad_to(4, 0, 10, 0);
  const auto straight = std::move(b).finish()->stroke(style(2), 1.0f);
  ASSERT_TRUE(straight);
  EXPECT_EQ(*straight, *polyline({{0, 0}, {10, 0}}).stroke(style(2), 1.0f));

  // Control beyond the end: a line to the turning point at t = 2/3, x =
  // 40/3, a round join there and a line back.
  PathBuilder c;
  c.move_to(0, 0);
  c.quad_to(20, 0, 10, 0);
  const auto back = std::move(c).finish()->stroke(style(2), 1.0f);
  ASSERT_TRUE(back);
  EXPECT_NEAR(back->bounds().right(), 40.0f / 3.0f + 1.0f, 1e-4f);
  EXPECT_FLOAT_EQ(back->bounds().left(), 0.0f);
  EXPECT_FALSE(quads_of(*back).empty());  // the round join
}

// Offset curves lie within the tolerance (a quarter of a device pixel) of
// the true offset: check the middle of every fitted quadratic.
TEST(Stroker, CurveOffsetsStayWithinTolerance) {
  struct Case {
    const char* name;
    float res_scale;
  };
  for (const Case c : {Case{"scale 1", 1.0f}, Case{"scale 4", 4.0f}}) {
    SCOPED_TRACE(c.name);
    const float tol = 1.0f / (4.0f * c.res_scale);
    // A quarter circle of radius 100 about the origin, as a cubic.
    PathBuilder b;
    const float k = 55.228477f;
    b.move_to(100, 0);
    b.cubic_to(100, k, k, 100, 0, 100);
    const auto out = std::move(b).finish()->stroke(style(20), c.res_scale);
    ASSERT_TRUE(out);
    const auto quads = quads_of(*out);
    ASSERT_GE(quads.size(), 4u);
    for (const auto& q : quads) {
      const Point mid = pg::eval_quad_at(q, 0.5f);
      const float r = mid.length();
      const float want = r > 100 ? 110.0f : 90.0f;
      // The cubic itself is off the circle by up to 0.03 units.
      EXPECT_NEAR(r, want, tol + 0.03f);
    }
  }
  // A parabola's offset, checked against the distance to the curve itself.
  PathBuilder b;
  b.move_to(0, 0);
  b.quad_to(50, 100, 100, 0);
  const Point src[3] = {{0, 0}, {50, 100}, {100, 0}};
  const auto out = std::move(b).finish()->stroke(style(10), 1.0f);
  ASSERT_TRUE(out);
  const auto quads = quads_of(*out);
  ASSERT_GE(quads.size(), 2u);
  for (const auto& q : quads) {
    const Point mid = pg::eval_quad_at(q, 0.5f);
    float best = 1e9f;
    for (int i = 0; i <= 4000; ++i) {
      best = std::fmin(best, (pg::eval_quad_at(src, static_cast<float>(i) / 4000.0f) - mid).length());
    }
    EXPECT_NEAR(best, 5.0f, 0.26f);
  }
}

TEST(Stroker, CuspGetsACircle) {
  PathBuilder b;
  b.move_to(0, 0);
  b.cubic_to(10, 10, 0, 10, 10, 0);
  const auto out = std::move(b).finish()->stroke(style(2), 1.0f);
  ASSERT_TRUE(out);
  const auto c = contours(*out);
  ASSERT_EQ(c.size(), 2u);
  // The cusp lies at t = 0.5, the point (5, 7.5); its circle is the last
  // contour, of the stroke's radius.
  EXPECT_EQ(c[1].verbs.front(), 'M');
  EXPECT_EQ(c[1].verbs.back(), 'Z');
  for (std::size_t i = 0; i < c[1].points.size(); i += 2) {
    EXPECT_NEAR((c[1].points[i] - Point{5, 7.5f}).length(), 1.0f, 1e-2f);
  }
}

TEST(Stroker, NearlyStraightCubicsAreStrokedAsLines) {
  // A straight cubic that runs out to x = 11.9, back to 8.1 and on to 20:
  // lines through its points of maximum curvature, with round joins (half
  // circles) at the turns.
  PathBuilder b;
  b.move_to(0, 0);
  b.cubic_to(30, 0, -10, 0, 20, 0);
  const auto out = std::move(b).finish()->stroke(style(2), 1.0f);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->bounds(), *Rect::from_ltrb(0, -1, 20, 1));
  const float turn = pg::eval_cubic_pos_at(std::array<Point, 4>{{{0, 0}, {30, 0}, {-10, 0}, {20, 0}}},
                                           (420.0f - std::sqrt(25200.0f)) / 840.0f).x;
  bool tip = false;
  for (const Point p : out->points()) tip = tip || near(p, {turn + 1, 0}, 1e-3f);
  EXPECT_TRUE(tip);
}

// Offsetting a thin curve at coordinates too coarse for the tolerance runs
// out of subdivisions. The raised depth is not lowered again, so a later
// quadratic of the same stroke cannot be subdivided at all and loses both
// offsets, while a fresh stroke of it is whole.
TEST(Stroker, FailedCurveOffsetLeavesTheDepthRaised) {
  auto add_hard = [](PathBuilder& b) {
    b.move_to(10000, 10000);
    b.quad_to(9999.48438f, 10000.1689f, 10000.3506f, 10000.3213f);
  };
  auto add_arch = [](PathBuilder& b) {
    b.move_to(0, 0);
    b.quad_to(50, 100, 100, 0);
  };
  PathBuilder hard_then_arch, arch_only;
  add_hard(hard_then_arch);
  add_arch(hard_then_arch);
  add_arch(arch_only);
  const Path both = *std::move(hard_then_arch).finish();
  const Path single = *std::move(arch_only).finish();

  PathStroker s;
  const float scale = 256.0f;
  const auto alone = s.stroke(single, style(0.01f), scale);
  const auto after_failure = s.stroke(both, style(0.01f), scale);
  const auto again = s.stroke(single, style(0.01f), scale);
  ASSERT_TRUE(alone && after_failure && again);
  // Each call starts afresh.
  EXPECT_EQ(*alone, *again);
  const auto fresh = contours(*alone);
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_GT(fresh[0].verbs.size(), 20u);
  const auto c = contours(*after_failure);
  ASSERT_EQ(c.size(), 2u);
  // Only the two butt caps are left of the arch.
  EXPECT_EQ(c[1].verbs, "MLLZ");
}

TEST(Stroker, ExtremeInputsDoNotBreakIt) {
  const Path p = polyline({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (const float miter : {nan, inf, -1.0f, 0.0f, 1e-30f}) {
    for (const LineJoin j : {LineJoin::Miter, LineJoin::MiterClip}) {
      const auto out = p.stroke(style(2, LineCap::Butt, j, miter), 1.0f);
      if (out) {
        EXPECT_TRUE(out->bounds().left() <= -1.0f);
      }
    }
  }
  // Huge widths overflow to non-finite outlines: none, not a crash.
  for (const LineCap cap : {LineCap::Butt, LineCap::Round, LineCap::Square}) {
    (void)p.stroke(style(3e38f, cap, LineJoin::Round), 1.0f);
  }
  // Values outside the enums fall back to butt and miter.
  Stroke odd = style(2);
  odd.line_cap = static_cast<LineCap>(9);
  odd.line_join = static_cast<LineJoin>(200);
  EXPECT_EQ(*p.stroke(odd, 1.0f), *p.stroke(style(2), 1.0f));
  // Resolution scales the device transform cannot produce.
  for (const float scale : {0.0f, -1.0f, nan, inf, 1e-30f, 1e30f}) {
    (void)p.stroke(style(2, LineCap::Round, LineJoin::Round), scale);
  }
}

TEST(Stroker, RandomPathsStrokeSafely) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> coord(-50, 50);
  std::uniform_int_distribution<int> pick(0, 5);
  for (int round = 0; round < 300; ++round) {
    PathBuilder b;
    b.move_to(coord(rng), coord(rng));
    const int n = 1 + pick(rng);
    for (int i = 0; i < n; ++i) {
      // Repeated points make degenerate segments often.
      const Point a{std::round(coord(rng) / 10) * 10, std::round(coord(rng) / 10) * 10};
      switch (pick(rng)) {
        case 0: b.line_to(a); break;
        case 1: b.quad_to_pt(a, {coord(rng), coord(rng)}); break;
        case 2: b.cubic_to_pt(a, a, {coord(rng), coord(rng)}); break;
        case 3: b.cubic_to_pt({coord(rng), coord(rng)}, a, {coord(rng), coord(rng)}); break;
        case 4: b.close(); break;
        default: b.move_to(a); break;
      }
    }
    if (pick(rng) < 2) b.close();
    const std::optional<Path> path = std::move(b).finish();
    if (!path) continue;
    const auto cap = static_cast<LineCap>(round % 3);
    const auto join = static_cast<LineJoin>((round / 3) % 4);
    const float width = round % 7 == 0 ? 0.01f : 1.0f + static_cast<float>(round % 13);
    const auto out = path->stroke(style(width, cap, join, 1.0f + static_cast<float>(round % 5)),
                                  0.5f + static_cast<float>(round % 4));
    if (out) {
      // Nothing can lie farther from the path than the miter length.
      EXPECT_GE(out->bounds().left(), path->bounds().left() - width * 6.0f);
      EXPECT_LE(out->bounds().right(), path->bounds().right() + width * 6.0f);
    }
  }
}
