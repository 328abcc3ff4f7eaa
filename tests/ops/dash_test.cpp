// Dashing: subpaths cut by arc length into the pieces on the pattern's
// "on" entries.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "ops/stroke/strokepath_algorithm.h"
#include "stroke_test_util.h"

namespace {

using namespace vorn_ops;
using namespace vorn_ops::strokepath_algorithm;
using vorn_test::polyline;
using vorn_test::same_elements;

// The pieces of a horizontal line from x = 0 to x = len as (from, to) pairs.
std::vector<std::pair<double, double>> line_pieces(double len, std::vector<double> dashes, double phase) {
  const auto out = apply_dash_pattern({polyline({{0, 0}, {len, 0}})}, dashes, phase);
  std::vector<std::pair<double, double>> pieces;
  for (const auto& sp : out) {
    EXPECT_EQ(sp.size(), 2u) << vorn_test::describe(sp);
    if (sp.size() != 2) continue;
    pieces.emplace_back(sp[0].end_point()->x, sp[1].end_point()->x);
  }
  return pieces;
}

using Pieces = std::vector<std::pair<double, double>>;

TEST(DashPattern, PiecesOnALine) {
  struct Case {
    std::vector<double> dashes;
    double phase;
    Pieces want;
  };
  const Case cases[] = {
      {{5, 5}, 0, {{0, 5}, {10, 15}}},
      {{5, 5}, 3, {{0, 2}, {7, 12}, {17, 20}}},
      {{5, 5}, -3, {{3, 8}, {13, 18}}},   // as phase 7: starts off with 3 left
      {{5, 5}, 23, {{0, 2}, {7, 12}, {17, 20}}},  // phases repeat with the pattern
      {{5}, 0, {{0, 5}, {10, 15}}},       // odd: repeats with on and off swapped
      {{5}, 5, {{5, 10}, {15, 20}}},
      {{3}, 0, {{0, 3}, {6, 9}, {12, 15}, {18, 20}}},
      {{2, 1, 3}, 0, {{0, 2}, {3, 6}, {8, 9}, {12, 14}, {15, 18}}},  // 2 on 1 off 3 on 2 off 1 on 3 off
      {{30, 10}, 0, {{0, 20}}},
  };
  for (const Case& c : cases) {
    const Pieces got = line_pieces(20, c.dashes, c.phase);
    ASSERT_EQ(got.size(), c.want.size()) << "dash " << c.dashes.size() << " phase " << c.phase;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].first, c.want[i].first, 1e-9) << "phase " << c.phase << " piece " << i;
      EXPECT_NEAR(got[i].second, c.want[i].second, 1e-9) << "phase " << c.phase << " piece " << i;
    }
  }
}

TEST(DashPattern, EmptyAndAllZeroPatternsLeaveThePathSolid) {
  const std::vector<StrokeSubpath> in{polyline({{0, 0}, {20, 0}, {20, 20}})};
  EXPECT_EQ(apply_dash_pattern(in, {}, 3), in);
  const std::vector<double> zero{0, 0};
  EXPECT_EQ(apply_dash_pattern(in, zero, 3), in);
}

TEST(DashPattern, ZeroLengthOnEntriesGiveDotsFromTheFirstPeriodOn) {
  // [0 10]: the zero entry at the very start is passed over.
  const auto out = apply_dash_pattern({polyline({{0, 0}, {30, 0}})}, std::vector<double>{0, 10}, 0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(same_elements(out[0], polyline({{10, 0}, {10, 0}})));
  EXPECT_TRUE(same_elements(out[1], polyline({{20, 0}, {20, 0}})));
}

TEST(DashPattern, SubpathsWithoutLengthGiveNothing) {
  const std::vector<StrokeSubpath> in{
      {PathElement::move({5, 5})},
      polyline({{1, 1}, {1, 1}}),
      polyline({{0, 0}, {10, 0}}),
  };
  const auto out = apply_dash_pattern(in, std::vector<double>{4, 2}, 0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(same_elements(out[0], polyline({{0, 0}, {4, 0}})));
  EXPECT_TRUE(same_elements(out[1], polyline({{6, 0}, {10, 0}})));
}

const StrokeSubpath kClosedSquare = polyline({{0, 0}, {100, 0}, {100, 100}, {0, 100}}, true);

TEST(DashPattern, ClosedSubpathJoinsTheDashThroughItsStart) {
  const auto out = apply_dash_pattern({kClosedSquare}, std::vector<double>{30, 10}, 10);
  // On stretches 0-20, 30-60, ..., 350-380, 390-400; the last and the first
  // are one piece.
  ASSERT_EQ(out.size(), 10u);
  EXPECT_TRUE(same_elements(out[0], polyline({{30, 0}, {60, 0}})));
  EXPECT_TRUE(same_elements(out[4], polyline({{100, 90}, {100, 100}, {80, 100}})));  // 190-220 over a corner
  EXPECT_TRUE(same_elements(out.back(), polyline({{0, 10}, {0, 0}, {20, 0}})));

  // Phase 0 ends off (390-400 is a gap): nothing is joined.
  const auto plain = apply_dash_pattern({kClosedSquare}, std::vector<double>{30, 10}, 0);
  ASSERT_EQ(plain.size(), 10u);
  EXPECT_TRUE(same_elements(plain.front(), polyline({{0, 0}, {30, 0}})));
  EXPECT_TRUE(same_elements(plain.back(), polyline({{0, 40}, {0, 10}})));
}

TEST(DashPattern, ClosedSubpathOnAllRoundStaysClosed) {
  const auto whole = apply_dash_pattern({kClosedSquare}, std::vector<double>{1000, 10}, 0);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_TRUE(same_elements(whole[0], polyline({{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}}, true)));

  const auto part = apply_dash_pattern({kClosedSquare}, std::vector<double>{150, 1000}, 0);
  ASSERT_EQ(part.size(), 1u);
  EXPECT_TRUE(same_elements(part[0], polyline({{0, 0}, {100, 0}, {100, 50}})));

  // A closed subpath that starts off is never joined or closed.
  const auto off_start = apply_dash_pattern({kClosedSquare}, std::vector<double>{1000, 10}, 1005);
  ASSERT_EQ(off_start.size(), 1u);
  EXPECT_EQ(off_start[0].back().kind(), PathElement::kLineTo);
}

TEST(DashPattern, CurvePiecesHaveTheEntryLengths) {
  // A quarter circle of radius 63: arc length just under 99.
  const double r = 63, k = 4.0 / 3.0 * std::tan(3.141592653589793 / 8.0) * r;
  const StrokeSubpath arc{PathElement::move({r, 0}), PathElement::curve({r, k}, {k, r}, {0, r})};
  const double total = cubic_arc_length_approx(0, {r, 0}, {r, k}, {k, r}, {0, r});
  ASSERT_GT(total, 90.0);
  ASSERT_LT(total, 100.0);
  const auto out = apply_dash_pattern({arc}, std::vector<double>{10, 10}, 0);
  ASSERT_EQ(out.size(), 5u);
  for (std::size_t i = 0; i < out.size(); ++i) {
    ASSERT_EQ(out[i].size(), 2u);
    ASSERT_EQ(out[i][1].kind(), PathElement::kCurveTo);
    const Point p0 = *out[i][0].end_point();
    const auto& c = std::get<PathElement::CurveTo>(out[i][1].v);
    EXPECT_NEAR(cubic_arc_length_approx(0, p0, c.c1, c.c2, c.p), 10.0, 0.1) << i;
    // Every piece stays on the circle.
    EXPECT_NEAR(std::hypot(p0.x, p0.y), r, 0.05);
    EXPECT_NEAR(std::hypot(c.p.x, c.p.y), r, 0.05);
  }
  // The first piece starts at the curve's start exactly.
  EXPECT_EQ(*out[0][0].end_point(), (Point{r, 0}));
}

TEST(DashPattern, CurveArcLengthIsExactForStraightCurves) {
  EXPECT_DOUBLE_EQ(cubic_arc_length_approx(0, {0, 0}, {10, 0}, {20, 0}, {30, 0}), 30.0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::isnan(cubic_arc_length_approx(0, {0, 0}, {nan, 0}, {20, 0}, {30, 0})));
}

TEST(DashPattern, PatternsTooFineForThePathAreStrokedSolid) {
  // Millions of dashes would be made: the subpath stays whole instead.
  const StrokeSubpath longline = polyline({{0, 0}, {1e7, 0}});
  const auto out = apply_dash_pattern({longline}, std::vector<double>{0.5, 0.5}, 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], longline);

  // The budget is shared by the subpaths of one call: short subpaths keep
  // being dashed until it is used up, then the rest stay solid.
  std::vector<StrokeSubpath> many;
  for (int i = 0; i < 2000; ++i) many.push_back(polyline({{0, double(i)}, {100, double(i)}}));
  const auto dashed = apply_dash_pattern(many, std::vector<double>{0.5, 0.5}, 0);
  EXPECT_GT(dashed.size(), 2000u);
  EXPECT_LT(dashed.size(), static_cast<std::size_t>(kMaxDashEntries));
  EXPECT_EQ(dashed.back(), many.back());
}

TEST(DashPattern, CurvesTooDearToMeasureAreStrokedSolid) {
  // A curve millions of units long: every search for the end of an entry
  // on it measures parts of it thousands of polygons deep, so that its
  // 17,500 entries, well within their own budget, spend the measurements'
  // budget: it stays whole, and so does a later curve, which the spent
  // budget no longer measures, while a line is still cut.
  const StrokeSubpath huge{PathElement::move({0, 0}), PathElement::curve({1e6, 1e6}, {2e6, -1e6}, {3e6, 0})};
  const double r = 630, k = 4.0 / 3.0 * std::tan(3.141592653589793 / 8.0) * r;
  const StrokeSubpath arc{PathElement::move({r, 0}), PathElement::curve({r, k}, {k, r}, {0, r})};
  const StrokeSubpath line = polyline({{0, 0}, {1000, 0}});
  const std::vector<double> dashes{200, 200};
  // Alone, the arc is cut.
  EXPECT_EQ(apply_dash_pattern({arc}, dashes, 0).size(), 3u);

  const auto out = apply_dash_pattern({huge, arc, line}, dashes, 0);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0], huge);
  EXPECT_EQ(out[1], arc);
  EXPECT_EQ(out[2], polyline({{0, 0}, {200, 0}}));
  EXPECT_EQ(out[3], polyline({{400, 0}, {600, 0}}));
  EXPECT_EQ(out[4], polyline({{800, 0}, {1000, 0}}));
}

TEST(DashPattern, HostileNumbersEndQuickly) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const StrokeSubpath line = polyline({{0, 0}, {20, 0}});
  struct Case {
    StrokeSubpath sp;
    std::vector<double> dashes;
    double phase;
  };
  const Case cases[] = {
      {line, {5, 5}, nan},
      {line, {5, 5}, inf},
      {line, {5, 5}, -1e300},
      {line, {inf, 5}, 3},
      {line, {1e-300, 1e-300}, 0},
      {line, {0, 0, 0, 1e-12}, 0},
      {polyline({{0, 0}, {nan, 0}, {20, 0}}), {5, 5}, 0},
      {polyline({{0, 0}, {inf, 0}}), {5, 5}, 0},
      {polyline({{1e300, 0}, {-1e300, 0}}), {5, 5}, 0},
      {{PathElement::move({0, 0}), PathElement::curve({nan, 1}, {2, inf}, {3, 0})}, {1, 1}, 0},
  };
  for (const Case& c : cases) {
    const auto out = apply_dash_pattern({c.sp}, c.dashes, c.phase);
    EXPECT_LE(out.size(), 64u);
  }
}

}  // namespace
