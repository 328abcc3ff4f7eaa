// The dasher: pattern validation and phase, contour measurement, cutting
// dashes out of lines and curves, closed contours and the dash-count limit.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "pixmill_path/dash.h"
#include "pixmill_path/path_geometry.h"
#include "pixmill_path/stroker.h"
#include "stroke_test_util.h"

using vorn_pixmill_path::ContourMeasureIter;
using vorn_pixmill_path::LineCap;
using vorn_pixmill_path::Path;
using vorn_pixmill_path::PathBuilder;
using vorn_pixmill_path::Point;
using vorn_pixmill_path::Rect;
using vorn_pixmill_path::Stroke;
using vorn_pixmill_path::StrokeDash;
using stroke_test::contours;
using stroke_test::near;
using stroke_test::polyline;

namespace {

StrokeDash pattern(std::vector<float> intervals, float offset = 0.0f) {
  return *StrokeDash::make(std::move(intervals), offset);
}

// First and last point of every sub-path.
std::vector<std::pair<Point, Point>> dash_ends(const Path& p) {
  std::vector<std::pair<Point, Point>> out;
  for (const auto& c : contours(p)) out.emplace_back(c.points.front(), c.points.back());
  return out;
}

}  // namespace

TEST(StrokeDash, RefusesBadPatterns) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<float> intervals;
    float offset;
  };
  const Case bad[] = {
      {{5}, 0},          {{1, 2, 3}, 0}, {{1, -1}, 0},   {{0, 0}, 0},
      {{1, 1}, inf},     {{1, 1}, nan},  {{nan, 1}, 0},  {{inf, 1}, 0},
      {{3e38f, 3e38f}, 0}, {{}, 0},
  };
  for (const Case& c : bad) {
    EXPECT_FALSE(StrokeDash::make(c.intervals, c.offset)) << c.intervals.size() << " " << c.offset;
  }
  EXPECT_TRUE(StrokeDash::make({0, 5}, 0));  // zero-length dashes are fine
}

TEST(StrokeDash, PhaseAndFirstInterval) {
  struct Case {
    std::vector<float> intervals;
    float offset;
    float phase;
    std::size_t start_index;
    float first_length;
  };
  const Case cases[] = {
      {{10, 5}, -20, 10, 1, 5},  // counted back from the end: 15 - 5
      {{10, 5}, 37, 7, 0, 3},
      {{10, 5}, 10, 10, 1, 5},   // a remainder equal to a non-zero interval moves on
      {{10, 5}, 0, 0, 0, 10},
      {{10, 5}, 15, 0, 0, 10},   // one whole pattern
      {{10, 5}, -15, 0, 0, 10},
      {{10, 5}, -4, 11, 1, 4},
      {{0, 5}, 0, 0, 0, 0},      // a zero interval is not stepped over
      {{2, 0, 3, 5}, 2, 2, 1, 0},  // ... but a zero one is where the phase lands
  };
  for (const Case& c : cases) {
    const StrokeDash d = pattern(c.intervals, c.offset);
    EXPECT_FLOAT_EQ(d.phase(), c.phase) << c.offset;
    EXPECT_EQ(d.start_index(), c.start_index) << c.offset;
    EXPECT_FLOAT_EQ(d.first_length(), c.first_length) << c.offset;
    EXPECT_FLOAT_EQ(d.pattern_length(), 0.0f + [&] {
      float s = 0;
      for (float v : c.intervals) s += v;
      return s;
    }());
  }
}

TEST(ContourMeasure, LinesCurvesAndClosing) {
  PathBuilder b;
  b.move_to(0, 0);
  b.line_to(3, 4);
  b.line_to(3, 4);  // adds no length: not recorded
  b.close();
  b.move_to(0, 0);
  b.quad_to(50, 50, 100, 0);
  const Path p = *std::move(b).finish();
  ContourMeasureIter it(p, 1.0f);

  const auto tri = it.next();
  ASSERT_TRUE(tri);
  EXPECT_TRUE(tri->closed());
  EXPECT_FLOAT_EQ(tri->total_length(), 10.0f);  // out and back along the closing line
  ASSERT_EQ(tri->segments().size(), 2u);
  EXPECT_EQ(tri->points().size(), 3u);

  const auto arc = it.next();
  ASSERT_TRUE(arc);
  EXPECT_FALSE(arc->closed());
  // A parabola of chord 100 and height 25 has an arc length of 114.779;
  // chords within half a unit of the curve come short by a little.
  EXPECT_NEAR(arc->total_length(), 114.6f, 0.1f);
  EXPECT_LT(arc->total_length(), 114.78f);
  EXPECT_GE(arc->segments().size(), 8u);
  for (const auto& s : arc->segments()) EXPECT_EQ(s.point_index, 0u);

  // Locating distances along the flattened curve.
  const auto start = arc->distance_to_segment(0);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->first, 0u);
  EXPECT_FLOAT_EQ(start->second, 0.0f);
  const auto end = arc->distance_to_segment(arc->total_length());
  ASSERT_TRUE(end);
  EXPECT_EQ(end->first, arc->segments().size() - 1);
  EXPECT_FLOAT_EQ(end->second, 1.0f);
  const auto half = arc->distance_to_segment(arc->total_length() / 2);
  ASSERT_TRUE(half);
  EXPECT_NEAR(half->second, 0.5f, 0.01f);  // symmetric curve

  EXPECT_FALSE(it.next());

  // A finer resolution flattens more finely and comes closer.
  ContourMeasureIter fine(p, 16.0f);
  (void)fine.next();
  const auto fine_arc = fine.next();
  ASSERT_TRUE(fine_arc);
  EXPECT_NEAR(fine_arc->total_length(), 114.779f, 0.02f);
  EXPECT_GT(fine_arc->segments().size(), 4 * arc->segments().size() - 4);
}

TEST(Dasher, HundredUnitLine) {
  const Path line = polyline({{0, 0}, {100, 0}});
  const auto dashed = line.dash(pattern({10, 10}), 1.0f);
  ASSERT_TRUE(dashed);
  const auto ends = dash_ends(*dashed);
  ASSERT_EQ(ends.size(), 5u);
  for (std::size_t i = 0; i < ends.size(); ++i) {
    EXPECT_TRUE(near(ends[i].first, {20.0f * i, 0}));
    EXPECT_TRUE(near(ends[i].second, {20.0f * i + 10, 0}));
  }

  // Zero-length dashes are zero-length lines, which round caps turn into
  // dots.
  const auto dotted = line.dash(pattern({0, 10}), 1.0f);
  ASSERT_TRUE(dotted);
  const auto dots = contours(*dotted);
  ASSERT_EQ(dots.size(), 10u);
  for (std::size_t i = 0; i < dots.size(); ++i) {
    EXPECT_EQ(dots[i].verbs, "ML");
    EXPECT_TRUE(near(dots[i].points[0], {10.0f * i, 0}));
    EXPECT_TRUE(near(dots[i].points[1], {10.0f * i, 0}));
  }
  Stroke round;
  round.width = 4;
  round.line_cap = LineCap::Round;
  const auto outline = dotted->stroke(round, 1.0f);
  ASSERT_TRUE(outline);
  const auto circles = contours(*outline);
  ASSERT_EQ(circles.size(), 10u);
  for (std::size_t i = 0; i < circles.size(); ++i) {
    const auto r = Rect::from_points(circles[i].points);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->left(), 10.0f * i - 2, 1e-4f);
    EXPECT_NEAR(r->right(), 10.0f * i + 2, 1e-4f);
  }
}

TEST(Dasher, ClosedContoursJoinTheDashAcrossTheStart) {
  // 15 × 10, perimeter 50, [15, 5]: the first dash is skipped at first and
  // appended to the last one, which runs on across the closing corner.
  const Path rect = PathBuilder::from_rect(*Rect::from_ltrb(0, 0, 15, 10));
  const auto dashed = rect.dash(pattern({15, 5}), 1.0f);
  ASSERT_TRUE(dashed);
  auto c = contours(*dashed);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].verbs, "MLL");
  stroke_test::Contour want0{"MLL", {{15, 5}, {15, 10}, {5, 10}}};
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(near(c[0].points[i], want0.points[i]));
  // Starting exactly at a corner leaves a zero-length piece of the segment
  // before it (which the stroker drops).
  EXPECT_EQ(c[1].verbs, "MLLL");
  const std::vector<Point> want1 = {{0, 10}, {0, 10}, {0, 0}, {15, 0}};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(near(c[1].points[i], want1[i]));

  // Perimeter 40 ends on a gap, so 0-15 is a sub-path of its own.
  const Path square = PathBuilder::from_rect(*Rect::from_ltrb(0, 0, 10, 10));
  const auto dashed_sq = square.dash(pattern({15, 5}), 1.0f);
  ASSERT_TRUE(dashed_sq);
  const auto ends = dash_ends(*dashed_sq);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_TRUE(near(ends[0].first, {10, 10}));
  EXPECT_TRUE(near(ends[0].second, {0, 5}));
  EXPECT_TRUE(near(ends[1].first, {0, 0}));
  EXPECT_TRUE(near(ends[1].second, {10, 5}));
}

TEST(Dasher, PhaseShiftsTheDashes) {
  const Path line = polyline({{0, 0}, {100, 0}});
  const auto dashed = line.dash(pattern({10, 10}, 5), 1.0f);
  ASSERT_TRUE(dashed);
  const auto ends = dash_ends(*dashed);
  ASSERT_EQ(ends.size(), 6u);
  EXPECT_TRUE(near(ends[0].first, {0, 0}));
  EXPECT_TRUE(near(ends[0].second, {5, 0}));
  EXPECT_TRUE(near(ends[1].first, {15, 0}));
  EXPECT_TRUE(near(ends[4].second, {85, 0}));
  EXPECT_TRUE(near(ends[5].first, {95, 0}));
  EXPECT_TRUE(near(ends[5].second, {100, 0}));
}

TEST(Dasher, TooManyDashesGiveNothing) {
  const Path long_line = polyline({{0, 0}, {1e7f, 0}});
  EXPECT_FALSE(long_line.dash(pattern({1, 1}), 1.0f));
  // Nothing left to draw: a path whose every dash is off, and a lone move.
  EXPECT_FALSE(polyline({{0, 0}, {5, 0}}).dash(pattern({0, 10}, 1), 1.0f));
  PathBuilder b;
  b.move_to(3, 3);
  b.close();
  EXPECT_FALSE(std::move(b).finish()->dash(pattern({1, 1}), 1.0f));
}

TEST(Dasher, DashAcrossCurvesKeepsThemCurves) {
  // Three straight cubics with evenly spaced controls, so that arc length
  // is proportional to the parameter: 0-30, 30-60, 60-90.
  PathBuilder b;
  b.move_to(0, 0);
  b.cubic_to(10, 0, 20, 0, 30, 0);
  b.cubic_to(40, 0, 50, 0, 60, 0);
  b.cubic_to(70, 0, 80, 0, 90, 0);
  const Path p = *std::move(b).finish();
  // A gap of 20, then one dash of 50: 20 to 70.
  const StrokeDash d = pattern({50, 1000}, -20);
  ASSERT_EQ(d.start_index(), 1u);
  ASSERT_FLOAT_EQ(d.first_length(), 20.0f);
  const auto dashed = p.dash(d, 1.0f);
  ASSERT_TRUE(dashed);
  const auto c = contours(*dashed);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].verbs, "MCCC");
  // The tail of the first cubic, the second whole, the head of the third.
  EXPECT_TRUE(near(c[0].points[0], {20, 0}, 1e-3f));
  EXPECT_TRUE(near(c[0].points[3], {30, 0}, 1e-3f));
  EXPECT_TRUE(near(c[0].points[4], {40, 0}));
  EXPECT_TRUE(near(c[0].points[6], {60, 0}));
  EXPECT_TRUE(near(c[0].points[9], {70, 0}, 1e-3f));
}

TEST(Dasher, DashesOfACurveLieOnIt) {
  // A circle of radius 50: every point of every dash, control points aside,
  // lies on it.
  PathBuilder b;
  b.push_circle(0, 0, 50);
  const Path circle = *std::move(b).finish();
  const auto dashed = circle.dash(pattern({7, 3}, 2), 1.0f);
  ASSERT_TRUE(dashed);
  std::size_t pi = 0;
  std::size_t quads = 0;
  for (const auto v : dashed->verbs()) {
    const std::size_t n = vorn_pixmill_path::points_of(v);
    if (n > 0) {
      EXPECT_NEAR(dashed->points()[pi + n - 1].length(), 50.0f, 0.05f);
    }
    quads += v == vorn_pixmill_path::PathVerb::Quad;
    pi += n;
  }
  EXPECT_GT(quads, 25u);
  // About 314 / 10 dashes; the one across the start is joined.
  const std::size_t count = contours(*dashed).size();
  EXPECT_GE(count, 30u);
  EXPECT_LE(count, 32u);
}

TEST(Dasher, RandomPathsDashSafely) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> coord(-100, 100);
  std::uniform_real_distribution<float> len(0, 8);
  std::uniform_int_distribution<int> pick(0, 4);
  for (int round = 0; round < 200; ++round) {
    PathBuilder b;
    b.move_to(coord(rng), coord(rng));
    for (int i = 0, n = 1 + pick(rng); i < n; ++i) {
      switch (pick(rng)) {
        case 0: b.line_to(coord(rng), coord(rng)); break;
        case 1: b.quad_to(coord(rng), coord(rng), coord(rng), coord(rng)); break;
        case 2: b.cubic_to(coord(rng), coord(rng), coord(rng), coord(rng), coord(rng), coord(rng)); break;
        case 3: b.close(); break;
        default: b.move_to(coord(rng), coord(rng)); break;
      }
    }
    const std::optional<Path> path = std::move(b).finish();
    if (!path) continue;
    std::vector<float> intervals;
    for (int i = 0, n = 2 * (1 + pick(rng) % 3); i < n; ++i) intervals.push_back(len(rng));
    const auto d = StrokeDash::make(intervals, coord(rng));
    if (!d) continue;
    const auto out = path->dash(*d, 0.5f + static_cast<float>(round % 3));
    if (!out) continue;
    // Dashes never leave the path's bounds by more than flattening error.
    const Rect grown = *path->bounds().outset(1, 1);
    EXPECT_GE(out->bounds().left(), grown.left());
    EXPECT_LE(out->bounds().right(), grown.right());
    EXPECT_GE(out->bounds().top(), grown.top());
    EXPECT_LE(out->bounds().bottom(), grown.bottom());
  }
}
