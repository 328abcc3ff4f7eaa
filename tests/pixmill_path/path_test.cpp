// The path builder, finished paths, their transform and segment iteration.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "pixmill_path/path.h"
#include "pixmill_path/path_builder.h"

using vorn_pixmill_path::Path;
using vorn_pixmill_path::PathBuilder;
using vorn_pixmill_path::PathSegmentsIter;
using vorn_pixmill_path::PathVerb;
using vorn_pixmill_path::Point;
using vorn_pixmill_path::RasterSegment;
using vorn_pixmill_path::Rect;
using vorn_pixmill_path::Transform;

namespace {

// One-letter aliases let an expected verb list be read like the text walk() prints.
constexpr PathVerb M = PathVerb::Move, L = PathVerb::Line, Q = PathVerb::Quad, C = PathVerb::Cubic,
                   Z = PathVerb::Close;

// The copy into a vector gives EXPECT_EQ something to compare and outlives a temporary builder, as
// in verbs(conic(inf)).
std::vector<PathVerb> verbs(const PathBuilder& b) { return {b.verbs().begin(), b.verbs().end()}; }
std::vector<Point> points(const PathBuilder& b) { return {b.points().begin(), b.points().end()}; }

// Segment kinds and end points of an iteration, as text for readable diffs.
std::string walk(PathSegmentsIter it) {
  std::string s;
  // walk() steps its own iterator object, so a caller's iterator keeps its position. The loop ends
  // when next() returns an empty result.
  while (auto seg = it.next()) {
    switch (seg->kind()) {
      case RasterSegment::kMoveTo: s += "M"; break;
      case RasterSegment::kLineTo: {
        // get_if() is dereferenced without a check because kind() has just said this is a line.
        const Point p = seg->get_if<RasterSegment::LineTo>()->p;
        // The casts drop the fraction, so 0.5 would print as 0; the paths walked here use whole
        // coordinates to keep the text exact.
        s += "L" + std::to_string(static_cast<int>(p.x)) + "," + std::to_string(static_cast<int>(p.y));
        break;
      }
      case RasterSegment::kQuadTo: s += "Q"; break;
      case RasterSegment::kCubicTo: s += "C"; break;
      case RasterSegment::kClose: s += "Z"; break;
    }
    s += " ";
  }
  return s;
}

}  // namespace

TEST(PathBuilder, ConsecutiveMovesCollapse) {
  PathBuilder b;
  b.move_to(1, 1);
  b.move_to(2, 2);
  b.line_to(3, 3);
  EXPECT_EQ(verbs(b), (std::vector<PathVerb>{M, L}));
  EXPECT_EQ(points(b), (std::vector<Point>{{2, 2}, {3, 3}}));
  // finish() is called on an rvalue, so the builder is given up here and has to be inspected
  // before this line.
  const auto path = std::move(b).finish();
  ASSERT_TRUE(path);
  // Bounds starting at (2, 2) confirm that the replaced move to (1, 1) left no point behind.
  EXPECT_EQ(path->bounds(), *Rect::from_ltrb(2, 2, 3, 3));
}

TEST(PathBuilder, InjectedMoves) {
  PathBuilder fresh;
  fresh.line_to(4, 5);
  EXPECT_EQ(verbs(fresh), (std::vector<PathVerb>{M, L}));
  // With no contour open, line_to() first inserts a move to the origin.
  EXPECT_EQ(points(fresh)[0], (Point{0, 0}));

  // Drawing after a close continues from the closed contour's start.
  PathBuilder b;
  b.move_to(0, 0);
  b.line_to(10, 0);
  b.close();
  b.move_to(5, 5);
  b.line_to(6, 5);
  b.close();
  b.line_to(7, 7);
  EXPECT_EQ(verbs(b), (std::vector<PathVerb>{M, L, Z, M, L, Z, M, L}));
  // A close adds no point, so the indices are 0 and 1 for the first contour, 2 and 3 for the
  // second, and 4 for the injected move. It repeats (5, 5), the start of the second contour and
  // not of the first.
  EXPECT_EQ(points(b)[4], (Point{5, 5}));

  PathBuilder c;
  c.move_to(0, 0);
  c.line_to(10, 0);
  c.close();
  c.cubic_to(1, 1, 2, 2, 3, 3);
  EXPECT_EQ(verbs(c), (std::vector<PathVerb>{M, L, Z, M, C}));
  // The injected move comes before the cubic's three points, at index 2.
  EXPECT_EQ(points(c)[2], (Point{0, 0}));
}

// A close with nothing to close is ignored, both on an empty builder and straight after another
// close.
TEST(PathBuilder, Close) {
  PathBuilder b;
  b.close();
  EXPECT_TRUE(b.is_empty());
  b.move_to(1, 1);
  b.line_to(2, 1);
  b.close();
  b.close();
  EXPECT_EQ(verbs(b), (std::vector<PathVerb>{M, L, Z}));
}

// The weight picks the shape: zero, negative or NaN gives a line to the end point, infinity gives
// two lines through the control point, exactly 1 gives one quadratic, and other weights are
// approximated by several.
TEST(PathBuilder, ConicWeights) {
  auto conic = [](float w) {
    PathBuilder b;
    b.move_to(0, 0);
    b.conic_points_to({10, 0}, {10, 10}, w);
    return b;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (float w : {0.0f, -1.0f, nan}) {
    const PathBuilder b = conic(w);
    EXPECT_EQ(verbs(b), (std::vector<PathVerb>{M, L})) << w;
    EXPECT_EQ(points(b)[1], (Point{10, 10}));
  }
  EXPECT_EQ(verbs(conic(inf)), (std::vector<PathVerb>{M, L, L}));
  EXPECT_EQ(points(conic(inf))[1], (Point{10, 0}));
  EXPECT_EQ(verbs(conic(1.0f)), (std::vector<PathVerb>{M, Q}));

  // A quarter circle of radius 100 about (0, 100): several quadratics whose
  // on-curve points lie on the circle.
  PathBuilder q;
  q.move_to(0, 0);
  // The weight is cos(45°), which makes a conic with a right-angled control polygon an exact
  // quarter circle.
  q.conic_points_to({100, 0}, {100, 100}, 0.70710677f);
  const auto v = verbs(q);
  ASSERT_GE(v.size(), 3u);
  for (std::size_t i = 1; i < v.size(); ++i) EXPECT_EQ(v[i], Q);
  const auto p = points(q);
  EXPECT_EQ(p.back(), (Point{100, 100}));
  // Index 0 is the move and each quadratic adds a control and an end point, so the on-curve points
  // are at 2, 4, 6 and so on. The control points lie off the circle and are skipped.
  for (std::size_t i = 2; i < p.size(); i += 2) {
    EXPECT_NEAR(std::hypot(p[i].x - 0.0f, p[i].y - 100.0f), 100.0, 0.01) << i;
  }

  // A conic whose points overflow when multiplied appends nothing.
  PathBuilder big;
  big.move_to(0, 0);
  big.conic_points_to({1e30f, 1e30f}, {1, 1}, 0.5f);
  // 1e30 · 1e30 is beyond the float range of about 3.4e38, and the builder keeps just its move.
  EXPECT_EQ(verbs(big), (std::vector<PathVerb>{M}));
}

TEST(PathBuilder, ReversePathTo) {
  const Point a{0, 0}, b{1, 0}, c{2, 1}, d{3, 2}, e{4, 4}, f{5, 6}, g{6, 9};
  PathBuilder other;
  other.move_to(a);
  other.line_to(b);
  other.quad_to_pt(c, d);
  other.cubic_to_pt(e, f, g);

  PathBuilder out;
  // reverse_path_to() appends only what follows the other path's last point, so the output must
  // already stand at that point, here g.
  out.move_to(g);
  out.reverse_path_to(other);
  EXPECT_EQ(verbs(out), (std::vector<PathVerb>{M, C, Q, L}));
  // Each segment's points come out backwards too: the cubic d, e, f, g is appended as f, e, d.
  EXPECT_EQ(points(out), (std::vector<Point>{g, f, e, d, c, b, a}));

  // Only the last contour is reversed; closes are skipped.
  PathBuilder two;
  two.move_to(a);
  two.line_to(b);
  two.move_to(c);
  two.line_to(d);
  two.close();
  PathBuilder out2;
  out2.move_to(d);
  out2.reverse_path_to(two);
  EXPECT_EQ(points(out2), (std::vector<Point>{d, c}));

  PathBuilder out3;
  out3.reverse_path_to(PathBuilder{});
  EXPECT_TRUE(out3.is_empty());
}

TEST(PathBuilder, OvalAndCircle) {
  PathBuilder b;
  b.push_oval(*Rect::from_ltrb(0, 0, 10, 10));
  const auto v = verbs(b);
  // Eight quadratics of two points each follow the move, so a quarter spans four points and ends
  // at index 4.
  ASSERT_EQ(v.size(), 10u);  // move, two quadratics per quarter, close
  EXPECT_EQ(v.front(), M);
  EXPECT_EQ(v.back(), Z);
  const auto p = points(b);
  EXPECT_EQ(p[0], (Point{10, 5}));
  EXPECT_GT(p[1].y, 5.0f);          // runs through the bottom first
  EXPECT_EQ(p[4], (Point{5, 10}));  // end of the first quarter
  EXPECT_EQ(p.back(), (Point{10, 5}));

  PathBuilder circle;
  circle.push_circle(5, 5, 5);
  // Centre (5, 5) with radius 5 has the box 0..10 on both axes, so circle and oval must agree
  // exactly, not just nearly.
  EXPECT_EQ(points(circle), p);
  for (float r : {-1.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    PathBuilder none;
    none.push_circle(0, 0, r);
    EXPECT_TRUE(none.is_empty()) << r;
  }
}

TEST(PathBuilder, DegenerateAndReplace) {
  PathBuilder b;
  // The question is whether the points from the given index on all coincide. No points, or a
  // single one, count as degenerate.
  EXPECT_TRUE(b.is_degenerate_from(0));
  b.replace_last_point({1, 1});  // on an empty builder: a move
  EXPECT_EQ(verbs(b), (std::vector<PathVerb>{M}));
  EXPECT_TRUE(b.is_degenerate_from(0));
  b.line_to(1, 1);
  EXPECT_TRUE(b.is_degenerate_from(0));
  b.line_to(2, 1);
  EXPECT_FALSE(b.is_degenerate_from(0));
  // Index 2 leaves only the last point (2, 1), and index 9 is past the end; both are accepted and
  // give true.
  EXPECT_TRUE(b.is_degenerate_from(2));
  EXPECT_TRUE(b.is_degenerate_from(9));
  b.replace_last_point({3, 3});
  EXPECT_EQ(*b.last_point(), (Point{3, 3}));
}

TEST(PathBuilder, PushPathBuilderAndReset) {
  PathBuilder a;
  a.move_to(0, 0);
  a.line_to(1, 0);
  PathBuilder b;
  b.move_to(5, 5);
  b.line_to(6, 6);
  // The other builder's contour is appended as it stands, with its own move and no line joining it
  // to (1, 0).
  a.push_path_builder(b);
  a.push_path_builder(PathBuilder{});
  EXPECT_EQ(verbs(a), (std::vector<PathVerb>{M, L, M, L}));
  EXPECT_EQ(points(a).back(), (Point{6, 6}));

  a.reset();
  EXPECT_TRUE(a.is_empty());
  EXPECT_FALSE(a.last_point());
  // Had reset() kept the old contour state, the injected move could land somewhere other than (0,
  // 0).
  a.line_to(1, 1);  // starts at the origin again
  EXPECT_EQ(points(a)[0], (Point{0, 0}));
}

// finish() returns an empty result for no verbs, for a lone move and for a non-finite coordinate.
// A move followed by a close is accepted, although it has only one point.
TEST(PathBuilder, FinishRefusals) {
  PathBuilder lone;
  lone.move_to(1, 1);
  EXPECT_FALSE(std::move(lone).finish());

  PathBuilder dot;
  dot.move_to(1, 1);
  dot.close();
  const auto p = std::move(dot).finish();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->points().size(), 1u);

  PathBuilder inf;
  inf.move_to(0, 0);
  inf.line_to(std::numeric_limits<float>::infinity(), 0);
  EXPECT_FALSE(std::move(inf).finish());

  EXPECT_FALSE(PathBuilder{}.finish());
}

TEST(Path, FromRectAndTransform) {
  const Path r = PathBuilder::from_rect(*Rect::from_ltrb(1, 2, 3, 4));
  EXPECT_EQ(std::vector<PathVerb>(r.verbs().begin(), r.verbs().end()),
            (std::vector<PathVerb>{M, L, L, L, Z}));
  EXPECT_EQ(r.points()[2], (Point{3, 4}));
  EXPECT_EQ(r.bounds(), *Rect::from_ltrb(1, 2, 3, 4));

  EXPECT_EQ(*r.transform(Transform::identity()), r);
  // The fields run scale_x, skew_x, skew_y, scale_y, translate_x, translate_y. So x maps 1 to 2·1
  // + 10 = 12 and 3 to 16, while y only doubles.
  const auto moved = r.transform(Transform{2, 0, 0, 2, 10, 0});
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->bounds(), *Rect::from_ltrb(12, 4, 16, 8));
  EXPECT_FALSE(r.transform(Transform::from_scale(2e38f, 1)));  // 6e38 overflows
}

TEST(PathSegmentsIter, AutoClose) {
  PathBuilder b;
  b.move_to(0, 0);
  b.line_to(10, 0);
  b.line_to(10, 10);
  b.close();
  const Path p = *std::move(b).finish();
  EXPECT_EQ(walk(p.segments()), "M L10,0 L10,10 Z ");
  PathSegmentsIter it = p.segments();
  // The option is set before the first next(). It adds the line back to the contour's start ahead
  // of the close, where the plain walk above shows only Z.
  it.set_auto_close(true);
  EXPECT_EQ(walk(it), "M L10,0 L10,10 L0,0 Z ");

  // A contour already back at its start gets no closing line.
  PathBuilder c;
  c.move_to(0, 0);
  c.line_to(10, 0);
  c.line_to(0, 0);
  c.close();
  const Path closed = *std::move(c).finish();
  PathSegmentsIter it2 = closed.segments();
  it2.set_auto_close(true);
  EXPECT_EQ(walk(it2), "M L10,0 L0,0 Z ");
}

// has_valid_tangent() looks ahead from the current position for a segment of non-zero length,
// passing over degenerate ones and stopping at a move or close.
TEST(PathSegmentsIter, HasValidTangent) {
  PathBuilder b;
  b.move_to(0, 0);
  b.line_to(0, 0);
  b.quad_to(0, 0, 0, 0);
  b.line_to(5, 0);
  b.move_to(1, 1);
  b.line_to(1, 1);
  b.close();
  const Path p = *std::move(b).finish();
  PathSegmentsIter it = p.segments();
  it.next();  // move
  // Ahead lie a zero-length line and a zero-length quadratic, then the line to (5, 0), which
  // decides the answer.
  EXPECT_TRUE(it.has_valid_tangent());
  it.next();
  it.next();
  EXPECT_TRUE(it.has_valid_tangent());
  it.next();  // the real line
  EXPECT_FALSE(it.has_valid_tangent());  // a move follows
  it.next();
  EXPECT_FALSE(it.has_valid_tangent());  // a degenerate line, then the close
  // The line is still next, so the look-ahead has not advanced the iterator.
  EXPECT_EQ(*it.peek_verb(), L);
}
