// The stroker's geometric building blocks: arcs, offsets, joins, caps, the
// inner join point and circle/line intersection.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ops/stroke/strokepath_algorithm.h"
#include "stroke_test_util.h"

namespace {

using namespace vorn_ops;
using namespace vorn_ops::strokepath_algorithm;
using vorn_test::near;
using vorn_test::same_elements;

constexpr double kPi = 3.141592653589793;
const double kArcK = 4.0 / 3.0 * std::tan(kPi / 8.0);

Point end_of(const PathElement& e) { return *e.end_point(); }

TEST(ArcToCubics, QuarterTurnIsOneCurveWithTheClassicControls) {
  const auto arc = arc_to_cubics(0, 0, 1, 0, kPi / 2);
  ASSERT_EQ(arc.size(), 1u);
  EXPECT_NEAR(kArcK, 0.5523, 1e-4);
  EXPECT_TRUE(same_elements(arc, {PathElement::curve({1, kArcK}, {kArcK, 1}, {0, 1})}, 1e-12));
}

TEST(ArcToCubics, TakesTheShortWayRound) {
  struct Case {
    double a1;
    std::vector<Point> ends;  // the curve end points in order
  };
  const Case cases[] = {
      {3 * kPi / 2, {{0, -1}}},          // a three-quarter turn becomes a quarter turn clockwise
      {kPi, {{0, 1}, {-1, 0}}},          // a half turn keeps its direction: counter-clockwise
      {-kPi, {{0, -1}, {-1, 0}}},        // and clockwise
      {2 * kPi + kPi / 2, {{0, 1}}},     // whole turns are dropped
  };
  for (const Case& c : cases) {
    const auto arc = arc_to_cubics(0, 0, 1, 0, c.a1);
    ASSERT_EQ(arc.size(), c.ends.size()) << c.a1;
    for (std::size_t i = 0; i < arc.size(); ++i) EXPECT_TRUE(near(end_of(arc[i]), c.ends[i], 1e-12)) << c.a1;
  }
}

TEST(ArcToCubics, SweepJustOverAHalfTurnWithinTheLimitKeepsItsDirection) {
  // The limit is a half turn plus 1e-10, not a half turn.
  const auto ccw = arc_to_cubics(0, 0, 1, 0, kPi + 5e-11);
  EXPECT_GT(std::get<PathElement::CurveTo>(ccw.front().v).p.y, 0.0);
  const auto cw = arc_to_cubics(0, 0, 1, 0, kPi + 2e-10);
  EXPECT_LT(std::get<PathElement::CurveTo>(cw.front().v).p.y, 0.0);
}

TEST(ArcToCubics, AnglesOutOfAnyRangeEndAtOnce) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double a1 : {inf, -inf, nan, 1e300, -1e17}) {
    const auto arc = arc_to_cubics(0, 0, 1, 0, a1);
    EXPECT_GE(arc.size(), 1u);
    EXPECT_LE(arc.size(), 3u);
  }
}

TEST(Tangents, FallBackToFurtherControlPoints) {
  const Point p0{0, 0};
  // c1 on p0: the start tangent goes to c2; c2 on p3: the end tangent comes from c1.
  const auto c = PathElement::curve({0, 0}, {10, 10}, {10, 10});
  EXPECT_EQ(start_tangent(c, p0), (Point{10, 10}));
  EXPECT_EQ(tangent_at_end(c, p0), (Point{10, 10}));
  // All control points on p0: the chord.
  const auto d = PathElement::curve({0, 0}, {0, 0}, {5, 0});
  EXPECT_EQ(start_tangent(d, p0), (Point{5, 0}));
  EXPECT_EQ(tangent_at_end(d, p0), (Point{5, 0}));
  EXPECT_EQ(start_tangent(PathElement::line({3, 4}), {1, 1}), (Point{2, 3}));
  EXPECT_EQ(tangent_at_end(PathElement::close(), p0), (Point{1, 0}));
}

TEST(OffsetSegment, LinesMoveAlongTheirLeftNormal) {
  const auto t = offset_segment(PathElement::line({100, 0}), {0, 0}, 5, 0.1);
  EXPECT_TRUE(same_elements(t.elements, {PathElement::line({100, 5})}));
  EXPECT_TRUE(near(t.start, {0, 5}));
  EXPECT_TRUE(near(t.end, {100, 5}));
  const auto r = offset_segment(PathElement::line({100, 0}), {0, 0}, -5, 0.1);
  EXPECT_TRUE(near(r.start, {0, -5}));

  // A zero-length line offsets to itself.
  const auto z = offset_segment(PathElement::line({7, 7}), {7, 7}, 5, 0.1);
  EXPECT_TRUE(near(z.start, {7, 7}));
  EXPECT_TRUE(near(z.end, {7, 7}));

  const auto none = offset_segment(PathElement::close(), {1, 2}, 5, 0.1);
  EXPECT_TRUE(none.elements.empty());
  EXPECT_TRUE(near(none.start, {1, 2}));
}

TEST(OffsetSegment, ACurveWithAShortChordIsOffsetAsItsChord) {
  // Chord 0.4 < 0.1 · 5.
  const auto t = offset_segment(PathElement::curve({0, 3}, {0.4, 3}, {0.4, 0}), {0, 0}, 5, 0.1);
  ASSERT_EQ(t.elements.size(), 1u);
  EXPECT_EQ(t.elements[0].kind(), PathElement::kLineTo);
  EXPECT_TRUE(near(t.end, {0.4, 5}));
}

TEST(OffsetSegment, QuarterCircleIsCutIntoFlatPiecesThatJoin) {
  const double r = 100, k = kArcK * r;
  const auto t = offset_segment(PathElement::curve({r, k}, {k, r}, {0, r}), {r, 0}, 5, 0.1);
  ASSERT_GT(t.elements.size(), 1u);
  EXPECT_LE(t.elements.size(), 1024u);
  EXPECT_TRUE(near(t.start, {r - 5, 0}, 1e-9));
  EXPECT_TRUE(near(t.end, {0, r - 5}, 1e-9));
  for (const auto& e : t.elements) {
    ASSERT_EQ(e.kind(), PathElement::kCurveTo);
    const Point p = std::get<PathElement::CurveTo>(e.v).p;
    EXPECT_NEAR(std::hypot(p.x, p.y), r - 5, 0.05);
  }
  // Pieces join smoothly: each piece's first control point lies on the
  // tangent through the previous piece's end.
  for (std::size_t i = 1; i < t.elements.size(); ++i) {
    const auto& a = std::get<PathElement::CurveTo>(t.elements[i - 1].v);
    const auto& b = std::get<PathElement::CurveTo>(t.elements[i].v);
    const Point in{a.p.x - a.c2.x, a.p.y - a.c2.y};
    const Point out{b.c1.x - a.p.x, b.c1.y - a.p.y};
    EXPECT_NEAR(in.x * out.y - in.y * out.x, 0.0, 1e-6 * std::hypot(in.x, in.y) * std::hypot(out.x, out.y));
  }
}

TEST(OffsetSegment, CurvesThatNeverPassTheTestsStopAtTheDepthLimit) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const PathElement curves[] = {
      PathElement::curve({nan, 0}, {1, 1}, {2, 0}),
      PathElement::curve({inf, 0}, {-inf, 1}, {2, 0}),
      PathElement::curve({1e300, 0}, {-1e300, 1e300}, {2, 0}),
  };
  for (const auto& c : curves) {
    const auto t = offset_segment(c, {0, 0}, 5, 0.1);
    EXPECT_LE(t.elements.size(), 1024u);
  }
}

TEST(MakeJoin, RightAngleMiterBevelAndInnerSide) {
  const Point p0{100, -5}, d0{1, 0}, p1{105, 0}, d1{0, 1};
  EXPECT_TRUE(same_elements(make_join(0, p0, d0, p1, d1, 5, 10, -1),
                            {PathElement::line({105, -5}), PathElement::line({105, 0})}));
  // The ratio √2 is above a limit of 1.4: bevel.
  EXPECT_TRUE(same_elements(make_join(0, p0, d0, p1, d1, 5, 1.4, -1), {PathElement::line({105, 0})}));
  // An unknown join value is a miter.
  EXPECT_TRUE(same_elements(make_join(7, p0, d0, p1, d1, 5, 10, -1),
                            {PathElement::line({105, -5}), PathElement::line({105, 0})}));
  EXPECT_TRUE(same_elements(make_join(2, p0, d0, p1, d1, 5, 10, -1), {PathElement::line({105, 0})}));
  EXPECT_TRUE(make_join(0, p0, d0, p1, d1, 5, 10, +1).empty());
}

TEST(MakeJoin, MiterAtExactlyTheLimitIsStillAMiter) {
  // A 90° corner has the ratio √2; 1/cos(π/4) computed the same way.
  const double ratio = 1.0 / std::sqrt(std::max((std::clamp(0.0, -1.0, 1.0) + 1.0) / 2.0, 0.0));
  EXPECT_EQ(make_join(0, {100, -5}, {1, 0}, {105, 0}, {0, 1}, 5, ratio, -1).size(), 2u);
}

TEST(MakeJoin, ReversalJoinsOnBothSidesAndMiterFallsBackToBevel) {
  const Point d0{1, 0}, d1{-1, 0};
  for (double side : {1.0, -1.0}) {
    EXPECT_TRUE(same_elements(make_join(0, {10, 5 * side}, d0, {10, -5 * side}, d1, 5, 10, side),
                              {PathElement::line({10, -5 * side})}));
    const auto round = make_join(1, {10, 5 * side}, d0, {10, -5 * side}, d1, 5, 10, side);
    ASSERT_FALSE(round.empty());
    EXPECT_TRUE(near(end_of(round.back()), {10, -5 * side}, 1e-9));
    // The round reversal bulges forward, past the corner.
    double max_x = 0;
    for (const auto& e : round) max_x = std::max(max_x, end_of(e).x);
    EXPECT_NEAR(max_x, 15, 1e-9);
  }
}

TEST(MakeJoin, RoundJoinIsAnArcRoundTheCorner) {
  // Left turn from +x to +y at (100, 0), outer side right, hw 5.
  const auto j = make_join(1, {100, -5}, {1, 0}, {105, 0}, {0, 1}, 5, 10, -1);
  ASSERT_EQ(j.size(), 1u);
  EXPECT_TRUE(same_elements(j, {PathElement::curve({100 + 5 * kArcK, -5}, {105, -5 * kArcK}, {105, 0})}, 1e-9));
}

TEST(MakeCap, ButtSquareAndRound) {
  const Point p{100, 0}, dir{1, 0};
  EXPECT_TRUE(same_elements(make_cap(0, false, p, dir, 5), {PathElement::line({100, -5})}));
  EXPECT_TRUE(same_elements(make_cap(9, false, p, dir, 5), {PathElement::line({100, -5})}));
  EXPECT_TRUE(same_elements(make_cap(2, false, p, dir, 5),
                            {PathElement::line({105, 5}), PathElement::line({105, -5}), PathElement::line({100, -5})}));
  EXPECT_TRUE(same_elements(make_cap(1, false, p, dir, 5),
                            {PathElement::curve({100 + 5 * kArcK, 5}, {105, 5 * kArcK}, {105, 0}),
                             PathElement::curve({105, -5 * kArcK}, {100 + 5 * kArcK, -5}, {100, -5})},
                            1e-9));
  // A start cap: the direction is reversed, so the cap bulges backward.
  EXPECT_TRUE(same_elements(make_cap(0, true, {0, 0}, dir, 5), {PathElement::line({0, 5})}));
  EXPECT_TRUE(same_elements(make_cap(2, true, {0, 0}, dir, 5),
                            {PathElement::line({-5, -5}), PathElement::line({-5, 5}), PathElement::line({0, 5})}));
}

TEST(InnerJoinPoint, MustLieAheadOfTheIncomingAndBehindTheOutgoing) {
  EXPECT_FALSE(compute_inner_join_point({10, 1}, {1, 0}, {9, 0}, {0, 1}, 5).has_value());
  const auto x = compute_inner_join_point({100, -1}, {1, 0}, {101, 0}, {0, 1}, 5);
  ASSERT_TRUE(x.has_value());
  EXPECT_TRUE(near(*x, {101, -1}));
  // Parallel lines never meet.
  EXPECT_FALSE(compute_inner_join_point({0, 0}, {1, 0}, {0, 1}, {2, 0}, 5).has_value());
  // Ahead of p1 along its direction: refused.
  EXPECT_FALSE(compute_inner_join_point({100, -1}, {1, 0}, {101, -2}, {0, 1}, 5).has_value());
  // Too far from the two points for the limit: the lines meet at (1000, 0).
  EXPECT_FALSE(compute_inner_join_point({0, 0}, {1, 0}, {10, 1}, {-990, 1}, 1).has_value());
  const auto far = compute_inner_join_point({0, 0}, {1, 0}, {10, 1}, {-990, 1}, 0);
  ASSERT_TRUE(far.has_value());
  EXPECT_TRUE(near(*far, {1000, 0}, 1e-9));
}

TEST(CircleLineIntersection, TwoPointsInOrderOrNone) {
  const auto q = circle_line_intersection({0, 0}, 1, {-2, 0}, {1, 0});
  ASSERT_EQ(q.size(), 2u);
  EXPECT_TRUE(near(q[0], {-1, 0}));
  EXPECT_TRUE(near(q[1], {1, 0}));
  EXPECT_TRUE(circle_line_intersection({0, 0}, 1, {-2, 2}, {1, 0}).empty());
  EXPECT_TRUE(circle_line_intersection({0, 0}, 1, {-2, 0}, {0, 0}).empty());
}

}  // namespace
