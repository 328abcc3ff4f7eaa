// The stroke outline: stroking space, stroke adjustment, subpath cleaning,
// closed and open outlines, point subpaths, and the path that `strokepath`
// leaves in the graphics state.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "core/graphics_state.h"
#include "ops/stroke/strokepath_algorithm.h"
#include "stroke_test_util.h"

namespace {

using namespace vorn_ops;
using namespace vorn_ops::strokepath_algorithm;
using vorn_geometry::Matrix;
using vorn_geometry::PsPath;
using vorn_test::near;
using vorn_test::on_points;
using vorn_test::polyline;
using vorn_test::same_elements;

PsPath ps_polyline(const std::vector<Point>& pts, bool close = false) {
  PsPath p;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    if (i == 0) p.emplace_back(vorn_geometry::MoveTo{pts[i].x, pts[i].y});
    else p.emplace_back(vorn_geometry::LineTo{pts[i].x, pts[i].y});
  }
  if (close) p.emplace_back(vorn_geometry::ClosePath{});
  return p;
}

// The outline as stroker subpaths again (cut at every MoveTo).
std::vector<StrokeSubpath> outline_subpaths(const PsPath& p) { return split_subpaths(p); }

struct Box {
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
};
Box bbox_of(const std::vector<Point>& pts) {
  Box b;
  for (const Point& p : pts) {
    b.x0 = std::min(b.x0, p.x);
    b.y0 = std::min(b.y0, p.y);
    b.x1 = std::max(b.x1, p.x);
    b.y1 = std::max(b.y1, p.y);
  }
  return b;
}
std::vector<Point> all_on_points(const PsPath& p) {
  std::vector<Point> out;
  for (const auto& sp : outline_subpaths(p)) {
    const auto pts = on_points(sp);
    out.insert(out.end(), pts.begin(), pts.end());
  }
  return out;
}

StrokeStyle style(double width, std::uint8_t cap = 0, std::uint8_t join = 0) {
  StrokeStyle s;
  s.line_width = width;
  s.line_cap = cap;
  s.line_join = join;
  return s;
}

double dist_to_segment(Point p, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double l2 = dx * dx + dy * dy;
  double t = l2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / l2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}
double dist_to_polyline(Point p, const std::vector<Point>& pl) {
  double d = std::hypot(p.x - pl[0].x, p.y - pl[0].y);
  for (std::size_t i = 1; i < pl.size(); ++i) d = std::min(d, dist_to_segment(p, pl[i - 1], pl[i]));
  return d;
}

const std::vector<Point> kSquare{{0, 0}, {100, 0}, {100, 100}, {0, 100}};

TEST(StrokeOutline, ClosedSquareGivesAnInnerAndAReversedOuterOutline) {
  const auto groups =
      strokepath_grouped({polyline(kSquare, true)}, 0, 0, {}, 10, 10, 0, 0.1);
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_EQ(groups[0].size(), 2u);
  // Inside: the offsets cross each inner corner with a line to the next
  // offset start.
  EXPECT_TRUE(same_elements(groups[0][0], polyline({{0, 5}, {100, 5}, {95, 0}, {95, 100}, {100, 95}, {0, 95},
                                                    {5, 100}, {5, 0}, {0, 5}},
                                                   true)));
  // Outside: miter corners, run the other way round.
  EXPECT_TRUE(same_elements(groups[0][1], polyline({{0, -5}, {-5, -5}, {-5, 0}, {-5, 100}, {-5, 105}, {0, 105},
                                                    {100, 105}, {105, 105}, {105, 100}, {105, 0}, {105, -5},
                                                    {100, -5}, {0, -5}},
                                                   true)));
}

TEST(StrokeOutline, OpenSquareIsOneOutlineWithCapsAndNoJoinAtTheStart) {
  const auto groups = strokepath_grouped({polyline(kSquare)}, 0, 0, {}, 10, 10, 0, 0.1);
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_EQ(groups[0].size(), 1u);
  EXPECT_TRUE(same_elements(groups[0][0],
                            polyline({{0, 5}, {100, 5}, {95, 0}, {95, 100}, {100, 95}, {0, 95},  // left side
                                      {0, 105},                                                // end cap
                                      {100, 105}, {105, 105}, {105, 100}, {105, 0}, {105, -5}, {100, -5},
                                      {0, -5},  // right side backward
                                      {0, 5}},  // start cap
                                     true)));
}

TEST(StrokeOutline, CapsOfAnOpenLine) {
  struct Case {
    std::uint8_t cap;
    Box box;
  };
  const Case cases[] = {
      {0, {0, -5, 100, 5}},
      {1, {-5, -5, 105, 5}},
      {2, {-5, -5, 105, 5}},
  };
  for (const Case& c : cases) {
    const auto out = stroke_outline(ps_polyline({{0, 0}, {100, 0}}), Matrix{}, style(10, c.cap));
    const auto pts = all_on_points(out.path);
    const Box b = bbox_of(pts);
    EXPECT_NEAR(b.x0, c.box.x0, 1e-9) << int(c.cap);
    EXPECT_NEAR(b.y0, c.box.y0, 1e-9) << int(c.cap);
    EXPECT_NEAR(b.x1, c.box.x1, 1e-9) << int(c.cap);
    EXPECT_NEAR(b.y1, c.box.y1, 1e-9) << int(c.cap);
    if (c.cap == 1) {
      for (const Point& p : pts) EXPECT_NEAR(dist_to_polyline(p, {{0, 0}, {100, 0}}), 5.0, 1e-9);
    }
  }
}

TEST(StrokeOutline, RoundJoinsAndCapsStayOnThePenCircle) {
  // Every outer point of a round-joined, round-capped zigzag is hw from
  // the centre line; inner crossings lie within it.
  const std::vector<Point> zig{{0, 0}, {40, 30}, {80, 0}, {120, 30}};
  const auto out = stroke_outline(ps_polyline(zig), Matrix{}, style(10, 1, 1));
  const auto pts = all_on_points(out.path);
  ASSERT_FALSE(pts.empty());
  int on_circle = 0;
  for (const Point& p : pts) {
    const double d = dist_to_polyline(p, zig);
    EXPECT_LE(d, 5.0 + 1e-9);
    if (std::fabs(d - 5.0) < 1e-9) ++on_circle;
  }
  EXPECT_GT(on_circle, 10);
}

TEST(StrokeOutline, ClosedCircleGivesTwoConcentricOutlines) {
  const double r = 100, k = 4.0 / 3.0 * std::tan(3.141592653589793 / 8.0) * r;
  const StrokeSubpath circle{PathElement::move({r, 0}),
                             PathElement::curve({r, k}, {k, r}, {0, r}),
                             PathElement::curve({-k, r}, {-r, k}, {-r, 0}),
                             PathElement::curve({-r, -k}, {-k, -r}, {0, -r}),
                             PathElement::curve({k, -r}, {r, -k}, {r, 0}),
                             PathElement::close()};
  const auto groups = strokepath_grouped({circle}, 0, 0, {}, 10, 10, 0, 0.1);
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_EQ(groups[0].size(), 2u);
  for (const Point& p : on_points(groups[0][0])) EXPECT_NEAR(std::hypot(p.x, p.y), 95, 0.1);
  for (const Point& p : on_points(groups[0][1])) EXPECT_NEAR(std::hypot(p.x, p.y), 105, 0.1);
  // Curves stay curves: only the joins between pieces are lines.
  for (const auto& o : groups[0]) {
    const auto curves = std::count_if(o.begin(), o.end(), [](const PathElement& e) { return e.kind() == PathElement::kCurveTo; });
    EXPECT_GE(curves, 4);
  }
}

TEST(StrokeOutline, AnisotropicCtmStrokesInUserSpace) {
  const Matrix ctm{2, 0, 0, 1, 0, 0};
  // Device (10, 0)-(10, 50) is the user line x = 5: 1 wide there, 2 on the page.
  const auto v = stroke_outline(ps_polyline({{10, 0}, {10, 50}}), ctm, style(1));
  const Box bv = bbox_of(all_on_points(v.path));
  EXPECT_NEAR(bv.x0, 9, 1e-9);
  EXPECT_NEAR(bv.x1, 11, 1e-9);
  EXPECT_NEAR(bv.y0, 0, 1e-9);
  EXPECT_NEAR(bv.y1, 50, 1e-9);
  const auto h = stroke_outline(ps_polyline({{0, 10}, {50, 10}}), ctm, style(1));
  const Box bh = bbox_of(all_on_points(h.path));
  EXPECT_NEAR(bh.y0, 9.5, 1e-9);
  EXPECT_NEAR(bh.y1, 10.5, 1e-9);
  EXPECT_NEAR(bh.x0, 0, 1e-9);
  EXPECT_NEAR(bh.x1, 50, 1e-9);
  // Round caps become half ellipses: the horizontal line's caps reach 1
  // device unit beyond its ends (half a user unit times 2).
  const auto r = stroke_outline(ps_polyline({{0, 10}, {50, 10}}), ctm, style(1, 1));
  const Box br = bbox_of(all_on_points(r.path));
  EXPECT_NEAR(br.x0, -1, 1e-9);
  EXPECT_NEAR(br.x1, 51, 1e-9);
}

TEST(StrokeOutline, AnisotropicWidthHasAOneDeviceUnitFloor) {
  // Line width 0 under [4 0 0 1]: the largest stretch is 4, so the user
  // width becomes 1/4 and a vertical line is 1 device unit wide.
  const auto v = stroke_outline(ps_polyline({{40, 0}, {40, 50}}), Matrix{4, 0, 0, 1, 0, 0}, style(0));
  const Box b = bbox_of(all_on_points(v.path));
  EXPECT_NEAR(b.x1 - b.x0, 1.0, 1e-9);
}

TEST(StrokeOutline, StrokeAdjustmentSnapsLineEdges) {
  struct Case {
    double offset;
    std::vector<Point> in, want;
  };
  const Case cases[] = {
      {0.5, {{0.3, 10.2}, {50, 10.2}}, {{0.3, 10.5}, {50, 10.5}}},
      {1.0, {{0.3, 10.2}, {50, 10.2}}, {{0.3, 10.0}, {50, 10.0}}},
      {0.5, {{10.2, 0.3}, {10.2, 50}}, {{10.5, 0.3}, {10.5, 50}}},
      // A corner shared by a horizontal and a vertical edge gets both.
      {0.5, {{0.3, 10.2}, {50.2, 10.2}, {50.2, 60}}, {{0.3, 10.5}, {50.5, 10.5}, {50.5, 60}}},
      // Slanted edges and nearly equal points are left alone.
      {0.5, {{0.3, 10.2}, {50, 20.7}}, {{0.3, 10.2}, {50, 20.7}}},
      {0.5, {{0.3, 10.2}, {0.305, 10.205}}, {{0.3, 10.2}, {0.305, 10.205}}},
      // Halves round away from zero.
      {0.5, {{0, -1.0}, {10, -1.0}}, {{0, -1.5}, {10, -1.5}}},
  };
  for (const Case& c : cases) {
    std::vector<StrokeSubpath> sp{polyline(c.in)};
    snap_path_to_pixels(sp, c.offset);
    EXPECT_TRUE(same_elements(sp[0], polyline(c.want), 1e-12));
  }
  // Curves and the edges touching them stay.
  std::vector<StrokeSubpath> curved{{PathElement::move({0, 0.2}), PathElement::curve({1, 1}, {2, 1}, {3, 0.2}),
                                     PathElement::line({50, 0.2})}};
  const auto before = curved;
  snap_path_to_pixels(curved, 0.5);
  EXPECT_EQ(curved, before);
}

TEST(StrokeOutline, DeviceSpaceStrokeIsAdjustedWhateverTheWidth) {
  struct Case {
    Matrix ctm;
    double width;
    double y0, y1;
  };
  const Case cases[] = {
      {Matrix{}, 1, 10, 11},               // y 10.2 -> 10.5, one unit wide
      {Matrix{2, 0, 0, 2, 0, 0}, 1, 9, 11},  // device width 2: y -> 10
      {Matrix{}, 0, 10, 11},               // zero width: one device unit
  };
  for (const Case& c : cases) {
    const auto out = stroke_outline(ps_polyline({{0.3, 10.2}, {50, 10.2}}), c.ctm, style(c.width));
    const Box b = bbox_of(all_on_points(out.path));
    EXPECT_NEAR(b.y0, c.y0, 1e-9);
    EXPECT_NEAR(b.y1, c.y1, 1e-9);
    EXPECT_NEAR(b.x0, 0.3, 1e-9);
  }
}

TEST(StrokeOutline, PointSubpathsBecomeCirclesWithRoundCaps) {
  const auto groups = strokepath_grouped({polyline({{100, 100}, {100, 100}})}, 1, 0, {}, 10, 10, 0, 0.1);
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_EQ(groups[0].size(), 1u);
  const StrokeSubpath& c = groups[0][0];
  ASSERT_EQ(c.size(), 6u);
  EXPECT_EQ(c.front(), PathElement::move({105, 100}));
  EXPECT_EQ(c.back().kind(), PathElement::kClosePath);
  for (const Point& p : on_points(c)) EXPECT_NEAR(std::hypot(p.x - 100, p.y - 100), 5, 1e-9);
  EXPECT_TRUE(near(on_points(c).back(), {105, 100}, 1e-9));

  // Other caps, and a lone MoveTo, give nothing.
  EXPECT_TRUE(strokepath_grouped({polyline({{100, 100}, {100, 100}})}, 0, 0, {}, 10, 10, 0, 0.1).empty());
  EXPECT_TRUE(strokepath_grouped({polyline({{100, 100}, {100, 100}})}, 2, 0, {}, 10, 10, 0, 0.1).empty());
  EXPECT_TRUE(strokepath_grouped({{PathElement::move({1, 1})}}, 1, 0, {}, 10, 10, 0, 0.1).empty());
  // A closed point: also a circle.
  EXPECT_EQ(strokepath_grouped({polyline({{3, 3}}, true)}, 1, 0, {}, 10, 10, 0, 0.1).size(), 1u);
}

TEST(StrokeOutline, DashDotsWithRoundCapsAreCircles) {
  const auto groups =
      strokepath_grouped({polyline({{0, 0}, {30, 0}})}, 1, 0, std::vector<double>{0, 10}, 4, 10, 0, 0.1);
  ASSERT_EQ(groups.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(groups[i].size(), 1u);
    const double cx = 10.0 * double(i + 1);
    for (const Point& p : on_points(groups[i][0])) EXPECT_NEAR(std::hypot(p.x - cx, p.y), 2, 1e-9);
  }
}

TEST(StrokeOutline, DashedClosedSubpath) {
  // Pieces are open: one outline each. All on: closed, two outlines.
  const auto dashed =
      strokepath_grouped({polyline(kSquare, true)}, 0, 0, std::vector<double>{30, 10}, 2, 10, 10, 0.1);
  EXPECT_EQ(dashed.size(), 10u);
  for (const auto& g : dashed) EXPECT_EQ(g.size(), 1u);
  const auto whole =
      strokepath_grouped({polyline(kSquare, true)}, 0, 0, std::vector<double>{1000, 10}, 2, 10, 0, 0.1);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].size(), 2u);
}

// A budget of exactly the elements an outline holds gives the outline and
// leaves no room; one element less gives nothing and says it was
// exceeded, whether the last group or an earlier one passes it.
TEST(StrokeOutline, ABudgetTakesWhatTheGroupsHoldAndStopsPastIt) {
  struct Case {
    const char* what;
    std::vector<StrokeSubpath> subpaths;
    std::uint8_t cap, join;
    std::vector<double> dashes;
  };
  const StrokeSubpath loop{PathElement::move({0, 0}), PathElement::curve({300, 300}, {-300, 300}, {0, 1})};
  const Case cases[] = {
      {"closed square", {polyline(kSquare, true)}, 0, 0, {}},
      {"open zigzag, round", {polyline({{0, 0}, {10, 1}, {0, 2}, {10, 3}, {0, 4}})}, 1, 1, {}},
      {"dashed square", {polyline(kSquare, true)}, 2, 2, {30, 10}},
      {"point and line", {polyline({{5, 5}}), polyline({{0, 0}, {50, 0}})}, 1, 0, {}},
      {"looping curves", {loop, loop}, 0, 1, {}},
  };
  for (const Case& c : cases) {
    const auto unbounded = strokepath_grouped(c.subpaths, c.cap, c.join, c.dashes, 4, 10, 0, 0.1);
    std::size_t held = 0;
    for (const auto& g : unbounded)
      for (const auto& sp : g) held += sp.size();
    ASSERT_GT(held, 0u) << c.what;
    OutlineBudget exact{held};
    const auto fitted = strokepath_grouped(c.subpaths, c.cap, c.join, c.dashes, 4, 10, 0, 0.1, &exact);
    EXPECT_FALSE(exact.exceeded) << c.what;
    EXPECT_EQ(exact.room, 0u) << c.what;
    ASSERT_EQ(fitted.size(), unbounded.size()) << c.what;
    for (std::size_t i = 0; i < fitted.size(); ++i) {
      ASSERT_EQ(fitted[i].size(), unbounded[i].size()) << c.what;
      for (std::size_t j = 0; j < fitted[i].size(); ++j) EXPECT_TRUE(same_elements(fitted[i][j], unbounded[i][j]));
    }
    OutlineBudget short_by_one{held - 1};
    EXPECT_TRUE(strokepath_grouped(c.subpaths, c.cap, c.join, c.dashes, 4, 10, 0, 0.1, &short_by_one).empty())
        << c.what;
    EXPECT_TRUE(short_by_one.exceeded) << c.what;
  }
}

TEST(StrokeOutline, TinySegmentsAreIgnored) {
  // A segment below 1e-4 adds nothing; a subpath of only such segments
  // gives nothing (it is not a point: its length is not below 1e-12).
  const auto a = strokepath_grouped({polyline({{0, 0}, {50, 0}, {50, 0.00005}, {100, 0}})}, 0, 0, {}, 10, 10, 0, 0.1);
  const auto b = strokepath_grouped({polyline({{0, 0}, {50, 0}, {100, 0}})}, 0, 0, {}, 10, 10, 0, 0.1);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_TRUE(same_elements(a[0][0], b[0][0], 1e-6));
  EXPECT_TRUE(strokepath_grouped({polyline({{0, 0}, {0.00005, 0}, {0.00005, 0.00003}})}, 1, 0, {}, 10, 10, 0, 0.1)
                  .empty());
}

TEST(StrokeOutline, ClosingSegmentOnlyWhenTheSubpathDoesNotEndAtItsStart) {
  const auto at_start = strokepath_grouped({polyline({{0, 0}, {100, 0}, {100, 100}, {0, 0}}, true)}, 0, 0, {}, 10,
                                           10, 0, 0.1);
  const auto off_start = strokepath_grouped({polyline({{0, 0}, {100, 0}, {100, 100}, {0, 1e-6}}, true)}, 0, 0, {},
                                            10, 10, 0, 0.1);
  ASSERT_EQ(at_start.size(), 1u);
  ASSERT_EQ(off_start.size(), 1u);
  // The extra closing record adds its offset line to the inner outline.
  EXPECT_GT(off_start[0][0].size(), at_start[0][0].size());
}

TEST(StrokeOutline, TinySpikeIsRemovedBeforeOffsetting) {
  const auto spiked =
      strokepath_grouped({polyline({{0, 0}, {50, 0}, {50, 1}, {50, 0}, {100, 0}})}, 0, 0, {}, 10, 10, 0, 0.1);
  const auto plain = strokepath_grouped({polyline({{0, 0}, {50, 0}, {100, 0}})}, 0, 0, {}, 10, 10, 0, 0.1);
  ASSERT_EQ(spiked.size(), 1u);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_TRUE(same_elements(spiked[0][0], plain[0][0]));
}

TEST(StrokeOutline, TransformsMapEveryPoint) {
  const std::vector<StrokeSubpath> in{{}, {PathElement::move({1, 2}), PathElement::curve({3, 4}, {5, 6}, {7, 8}),
                                           PathElement::close()}};
  const auto user = transform_algo_path(in, 0.5, 0, 0, 2, 1, 1);  // (x, y) -> ((x-1)/2, 2(y-1))
  ASSERT_EQ(user.size(), 1u);  // the empty subpath is dropped
  EXPECT_TRUE(same_elements(user[0], {PathElement::move({0, 2}), PathElement::curve({1, 6}, {2, 10}, {3, 14}),
                                      PathElement::close()}));
  const auto back = transform_stroke_groups({user}, 2, 0, 0, 0.5, 1, 1);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_TRUE(same_elements(back[0][0], in[1]));
}

TEST(Strokepath, ReplacesThePathAndSetsTheCurrentPoint) {
  vorn_core::GraphicsState gs;
  gs.path = ps_polyline(kSquare);
  gs.line_width = 10;
  gs.current_point = std::array<double, 2>{0, 100};
  EXPECT_TRUE(strokepath_in_place(gs));
  ASSERT_TRUE(gs.current_point.has_value());
  EXPECT_EQ(*gs.current_point, (std::array<double, 2>{0, 5}));
  ASSERT_EQ(gs.path->size(), 16u);
  EXPECT_TRUE(std::holds_alternative<vorn_geometry::ClosePath>(gs.path->back()));
  EXPECT_EQ(gs.line_width, 10);  // the line state stays

  // The dash comes from the graphics state too.
  vorn_core::GraphicsState dashed;
  dashed.path = ps_polyline({{0, 0}, {20, 0}});
  dashed.dash_array = {5, 5};
  dashed.dash_offset = 3;
  EXPECT_TRUE(strokepath_in_place(dashed));
  EXPECT_EQ(split_subpaths(*dashed.path).size(), 3u);
}

TEST(Strokepath, EmptyPathChangesNothing) {
  vorn_core::GraphicsState gs;
  gs.current_point = std::array<double, 2>{1, 2};
  EXPECT_TRUE(strokepath_in_place(gs));
  EXPECT_TRUE(gs.path.empty());
  EXPECT_EQ(gs.current_point, (std::array<double, 2>{1, 2}));

  // An outline that comes out empty leaves no current point.
  vorn_core::GraphicsState lone;
  lone.path = ps_polyline({{5, 5}});
  lone.current_point = std::array<double, 2>{5, 5};
  EXPECT_TRUE(strokepath_in_place(lone));
  EXPECT_TRUE(lone.path.empty());
  EXPECT_FALSE(lone.current_point.has_value());
}

TEST(Strokepath, StrokeStyleReadsTheLineState) {
  vorn_core::GraphicsState gs;
  gs.line_width = 3;
  gs.line_cap = 1;
  gs.line_join = 2;
  gs.miter_limit = 4;
  gs.dash_array = {1, 2, 3};
  gs.dash_offset = 0.5;
  const StrokeStyle s = stroke_style(gs);
  EXPECT_EQ(s.line_width, 3);
  EXPECT_EQ(s.line_cap, 1);
  EXPECT_EQ(s.line_join, 2);
  EXPECT_EQ(s.miter_limit, 4);
  EXPECT_EQ(std::vector<double>(s.dashes.begin(), s.dashes.end()), gs.dash_array);
  EXPECT_EQ(s.dash_phase, 0.5);
}

// Deterministic pseudo-random paths of lines and curves, with every cap
// and join: outlines stay closed, finite and near the path.
TEST(Strokepath, RandomPathsGiveWellFormedOutlines) {
  std::uint64_t seed = 0x9e3779b97f4a7c15ull;
  const auto next = [&seed]() {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return double(seed >> 11) / double(1ull << 53);
  };
  for (int iter = 0; iter < 300; ++iter) {
    PsPath path;
    std::vector<Point> hull;
    const int n = 1 + int(next() * 6);
    Point p{next() * 100, next() * 100};
    path.emplace_back(vorn_geometry::MoveTo{p.x, p.y});
    hull.push_back(p);
    for (int i = 0; i < n; ++i) {
      const double scale = next() < 0.3 ? 2 : 60;
      if (next() < 0.5) {
        p = {p.x + (next() - 0.5) * scale, p.y + (next() - 0.5) * scale};
        path.emplace_back(vorn_geometry::LineTo{p.x, p.y});
        hull.push_back(p);
      } else {
        const Point c1{p.x + (next() - 0.5) * scale, p.y + (next() - 0.5) * scale};
        const Point c2{p.x + (next() - 0.5) * scale, p.y + (next() - 0.5) * scale};
        p = {p.x + (next() - 0.5) * scale, p.y + (next() - 0.5) * scale};
        path.emplace_back(vorn_geometry::CurveTo{c1.x, c1.y, c2.x, c2.y, p.x, p.y});
        hull.insert(hull.end(), {c1, c2, p});
      }
    }
    if (next() < 0.3) path.emplace_back(vorn_geometry::ClosePath{});
    StrokeStyle st = style(1 + next() * 12, std::uint8_t(iter % 3), std::uint8_t((iter / 3) % 3));
    std::vector<double> dash{3, 2};
    if (iter % 5 == 0) st.dashes = dash;
    const auto out = stroke_outline(path, Matrix{}, st);
    // Inner join points lie at most 5 hw from a corner. (Miters are left
    // out: after a short curve offset along its chord, the miter follows
    // the curve's end tangent and can reach far.)
    const bool bounded = st.line_join != 0;
    const double reach = 5 * st.line_width / 2 + 1;
    Box hb = bbox_of(hull);
    for (const auto& sp : outline_subpaths(out.path)) {
      ASSERT_FALSE(sp.empty());
      EXPECT_EQ(sp.front().kind(), PathElement::kMoveTo);
      EXPECT_EQ(sp.back().kind(), PathElement::kClosePath);
      for (const Point& q : on_points(sp)) {
        ASSERT_TRUE(std::isfinite(q.x) && std::isfinite(q.y));
        if (!bounded) continue;
        EXPECT_GE(q.x, hb.x0 - reach) << iter;
        EXPECT_LE(q.x, hb.x1 + reach) << iter;
        EXPECT_GE(q.y, hb.y0 - reach) << iter;
        EXPECT_LE(q.y, hb.y1 + reach) << iter;
      }
    }
  }
}

// The kinds and the bits of every coordinate of an outline, folded
// (FNV-1a), with its length: outlines of a few thousand elements pinned to
// the last bit, so that a change in how the stroker keeps its work shows
// as any changed bit of what it makes.
struct OutlineDigest {
  std::size_t segments = 0;
  std::uint64_t hash = 0;
  bool operator==(const OutlineDigest&) const = default;
};
OutlineDigest digest_of(const PsPath& path) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  const auto fold = [&h](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xff;
      h *= 0x100000001b3ull;
    }
  };
  const auto coords = [&fold](std::initializer_list<double> values) {
    for (double v : values) fold(std::bit_cast<std::uint64_t>(v));
  };
  for (const vorn_geometry::PathSegment& s : path) {
    fold(s.index());
    if (const auto* m = std::get_if<vorn_geometry::MoveTo>(&s)) coords({m->x, m->y});
    else if (const auto* l = std::get_if<vorn_geometry::LineTo>(&s)) coords({l->x, l->y});
    else if (const auto* c = std::get_if<vorn_geometry::CurveTo>(&s))
      coords({c->x1, c->y1, c->x2, c->y2, c->x3, c->y3});
  }
  return {path.size(), h};
}

// Paths of some hundred segments each: lines and curves, loops, spikes,
// near-closed curves, points, open and closed subpaths, every cap and
// join, dashed and solid, under uniform, rotated and stretched CTMs.
TEST(Strokepath, MidSizedOutlinesKeepEveryBit) {
  std::uint64_t seed = 0x2545f4914f6cdd1dull;
  const auto next = [&seed]() {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return double(seed >> 11) / double(1ull << 53);
  };
  // Fine paths, of segments mostly shorter than the pen is wide, give the
  // inner join points, swallowed ends and chord-offset curves.
  const auto make_path = [&](bool fine) {
    PsPath path;
    for (int sub = 0; sub < 12; ++sub) {
      Point p{next() * 300, next() * 300};
      path.emplace_back(vorn_geometry::MoveTo{p.x, p.y});
      const int n = sub % 6 == 5 ? 1 : 4 + int(next() * 20);
      for (int i = 0; i < n; ++i) {
        const double r = next();
        const double scale = r < (fine ? 0.8 : 0.2) ? 1.5 : fine ? 20 : 80;
        if (sub % 6 == 5) {  // a point, or a spot of zero-length segments
          path.emplace_back(vorn_geometry::LineTo{p.x, p.y});
        } else if (r < 0.45) {
          p = {p.x + (next() - 0.5) * scale, p.y + (next() - 0.5) * scale};
          path.emplace_back(vorn_geometry::LineTo{p.x, p.y});
        } else if (r < 0.55) {  // a loop that ends near its start
          path.emplace_back(vorn_geometry::CurveTo{p.x + 60, p.y + 60, p.x - 60, p.y + 60, p.x + 0.005, p.y});
          p = {p.x + 0.005, p.y};
        } else {
          const Point c1{p.x + (next() - 0.5) * scale, p.y + (next() - 0.5) * scale};
          const Point c2{p.x + (next() - 0.5) * scale, p.y + (next() - 0.5) * scale};
          p = {p.x + (next() - 0.5) * scale, p.y + (next() - 0.5) * scale};
          path.emplace_back(vorn_geometry::CurveTo{c1.x, c1.y, c2.x, c2.y, p.x, p.y});
        }
      }
      if (sub % 3 == 1) path.emplace_back(vorn_geometry::ClosePath{});
    }
    return path;
  };
  // Many short open subpaths of tight curves under a pen far wider than
  // they are long, with round caps: their ends are swallowed by the caps.
  const auto make_knots = [&]() {
    PsPath path;
    for (int sub = 0; sub < 150; ++sub) {
      Point p{next() * 400, next() * 400};
      path.emplace_back(vorn_geometry::MoveTo{p.x, p.y});
      const int n = 2 + int(next() * 3);
      for (int i = 0; i < n; ++i) {
        const double cs = next() < 0.5 ? 3 : 30, es = next() < 0.6 ? 2 : 40;
        const Point c1{p.x + (next() - 0.5) * cs, p.y + (next() - 0.5) * cs};
        const Point c2{p.x + (next() - 0.5) * cs, p.y + (next() - 0.5) * cs};
        p = {p.x + (next() - 0.5) * es, p.y + (next() - 0.5) * es};
        if (next() < 0.3) path.emplace_back(vorn_geometry::LineTo{p.x, p.y});
        else path.emplace_back(vorn_geometry::CurveTo{c1.x, c1.y, c2.x, c2.y, p.x, p.y});
      }
    }
    return path;
  };
  const std::vector<double> dash{9, 4, 1.5};
  const Matrix ctms[] = {Matrix{}, Matrix{0.6, 0.8, -0.8, 0.6, 10, 20}, Matrix{2, 0, 0.5, 1, 0, 0}};
  const std::vector<OutlineDigest> pinned = {
      {5528u, 7318357155938289301ull},
      {7144u, 2666428875015763031ull},
      {4728u, 12636166080583695166ull},
      {3962u, 5333019519656052796ull},
      {5697u, 7343792234490803455ull},
      {7543u, 10920121257025020365ull},
      {4670u, 635837302382025921ull},
      {3530u, 14818044105467306022ull},
      {4634u, 12882519835560964061ull},
      {5589u, 10912854839947266485ull},
      {4242u, 5625763776717868923ull},
      {3745u, 9277669608141373381ull},
      {4673u, 13842244415653248772ull},
      {7041u, 16715555113796293579ull},
      {5712u, 13840148608497468874ull},
      {5162u, 6295495183213360472ull},
      {5068u, 12429089424724989892ull},
      {7144u, 9121451089530575036ull},
      {5093u, 12914217928679251365ull},
      {4013u, 8832506416125440599ull},
      {5408u, 2548074658370546622ull},
      {5974u, 9590298703507693761ull},
      {4803u, 1656762220169315291ull},
      {3834u, 3524266890656400249ull},
      {18122u, 3177760487533006558ull},
      {14868u, 12042943375123523020ull},
      {9985u, 3680121379759029961ull},
      {12425u, 14359439250130353570ull},
      {12011u, 18421328772425323379ull},
      {13855u, 3952535980593040333ull},
  };
  std::vector<OutlineDigest> got;
  for (int k = 0; k < 24; ++k) {
    const PsPath path = make_path(k % 4 == 3);
    StrokeStyle st = style(k % 4 == 3 ? 24 : 1 + next() * 8, std::uint8_t(k % 3), std::uint8_t((k / 3) % 3));
    st.miter_limit = k % 2 == 0 ? 10 : 2;
    if (k % 4 == 1) {
      st.dashes = dash;
      st.dash_phase = 3;
    }
    const OutlineDigest d = digest_of(stroke_outline(path, ctms[k % 3], st).path);
    EXPECT_GT(d.segments, 200u) << k;
    got.push_back(d);
  }
  for (int k = 0; k < 6; ++k) {
    const PsPath path = make_knots();
    const StrokeStyle st = style(10 + k * 8, 1, std::uint8_t(k % 3));
    const OutlineDigest d = digest_of(stroke_outline(path, ctms[k % 2], st).path);
    EXPECT_GT(d.segments, 200u) << k;
    got.push_back(d);
  }
  std::string listing;
  for (const OutlineDigest& d : got)
    listing += "{" + std::to_string(d.segments) + "u, " + std::to_string(d.hash) + "ull},\n";
  ASSERT_EQ(got.size(), pinned.size()) << listing;
  for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k], pinned[k]) << k << "\n" << listing;
}

TEST(Strokepath, HostileCoordinatesEndWithABoundedOutline) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const PsPath paths[] = {
      PsPath{vorn_geometry::MoveTo{0, 0}, vorn_geometry::CurveTo{nan, 1, 2, nan, 3, 0}},
      PsPath{vorn_geometry::MoveTo{0, 0}, vorn_geometry::CurveTo{inf, 1, -inf, 5, 3, 0}, vorn_geometry::LineTo{9, 9}},
      PsPath{vorn_geometry::MoveTo{-1e300, 0}, vorn_geometry::CurveTo{1e300, 1e300, -1e300, 1e300, 1e300, 0}},
      PsPath{vorn_geometry::MoveTo{0, 0}, vorn_geometry::LineTo{inf, 0}, vorn_geometry::ClosePath{}},
      PsPath{vorn_geometry::LineTo{5, 5}, vorn_geometry::CurveTo{1, 2, 3, 4, 5, 6}},  // no MoveTo
  };
  const Matrix ctms[] = {Matrix{}, Matrix{2, 0, 0, 1, 0, 0}, Matrix{nan, 0, 0, 1, 0, 0}, Matrix{0, 0, 0, 0, 0, 0},
                         Matrix{1e300, 0, 0, 1e300, 0, 0}};
  std::vector<double> dash{1, 1};
  for (const PsPath& p : paths) {
    for (const Matrix& m : ctms) {
      for (std::uint8_t cap = 0; cap < 3; ++cap) {
        StrokeStyle st = style(2, cap, cap);
        const auto solid = stroke_outline(p, m, st);
        EXPECT_LT(solid.path.size(), 20000u);
        st.dashes = dash;
        st.line_width = nan;
        const auto dashed = stroke_outline(p, m, st);
        EXPECT_LT(dashed.path.size(), 20000u);
      }
    }
  }
}

}  // namespace

// ---- Coverage: the outline filled with the nonzero rule is the stroke ----

namespace coverage {

struct Seg {
  Point a, b;
};

Point bezier(Point a, Point b, Point c, Point d, double t) {
  const double u = 1 - t;
  return {u * u * u * a.x + 3 * u * u * t * b.x + 3 * u * t * t * c.x + t * t * t * d.x,
          u * u * u * a.y + 3 * u * u * t * b.y + 3 * u * t * t * c.y + t * t * t * d.y};
}

// The subpath as line segments (curves cut evenly), closed when `close`.
void flatten(const StrokeSubpath& sp, std::vector<Seg>& out, int pieces, bool close) {
  Point cur{0, 0}, start{0, 0};
  for (const auto& e : sp) {
    switch (e.kind()) {
      case PathElement::kMoveTo: cur = start = std::get<PathElement::MoveTo>(e.v).p; break;
      case PathElement::kLineTo: {
        const Point p = std::get<PathElement::LineTo>(e.v).p;
        out.push_back({cur, p});
        cur = p;
        break;
      }
      case PathElement::kCurveTo: {
        const auto& c = std::get<PathElement::CurveTo>(e.v);
        Point prev = cur;
        for (int i = 1; i <= pieces; ++i) {
          const Point q = bezier(cur, c.c1, c.c2, c.p, i / double(pieces));
          out.push_back({prev, q});
          prev = q;
        }
        cur = c.p;
        break;
      }
      default: out.push_back({cur, start}); cur = start;
    }
  }
  if (close && !sp.empty() && sp.back().kind() != PathElement::kClosePath) out.push_back({cur, start});
}

int winding(const std::vector<Seg>& segs, Point p) {
  int w = 0;
  for (const Seg& s : segs) {
    if ((s.a.y < p.y) == (s.b.y < p.y)) continue;
    const double xi = s.a.x + (s.b.x - s.a.x) * ((p.y - s.a.y) / (s.b.y - s.a.y));
    if (p.x < xi) w += s.a.y < s.b.y ? 1 : -1;
  }
  return w;
}

// Distance to a segment, and to its interior only (infinite when the
// foot of the perpendicular falls outside it).
double dist_seg(Point p, Point a, Point b, bool interior_only) {
  const double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
  double t = l2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / l2 : 0;
  if (interior_only && (t <= 0 || t >= 1)) return 1e300;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

struct Rng {
  std::uint64_t s;
  double operator()() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return double(s >> 11) / double(1ull << 53);
  }
};

}  // namespace coverage

// Random polylines (segments at least hw long, so no cusp is removed) with
// every cap and join: points well inside the pen's sweep are covered, and
// with round caps and joins nothing beyond it is.
TEST(StrokeCoverage, PolylinesWithEveryCapAndJoin) {
  using namespace coverage;
  for (std::uint8_t cap = 0; cap < 3; ++cap) {
    for (std::uint8_t join = 0; join < 3; ++join) {
      for (bool closed : {false, true}) {
        Rng next{std::uint64_t(1 + cap * 9 + join * 3 + closed)};
        int misses = 0, spills = 0;
        for (int it = 0; it < 30; ++it) {
          const double hw = 1 + next() * 6;
          std::vector<Point> pl{{next() * 50, next() * 50}};
          const int n = 1 + int(next() * 5);
          for (int i = 0; i < n; ++i) {
            const double a = next() * 6.283, l = hw * (1 + next() * 7);
            pl.push_back({pl.back().x + l * std::cos(a), pl.back().y + l * std::sin(a)});
          }
          const bool close = closed && n >= 2;
          const auto groups = strokepath_grouped({polyline(pl, close)}, cap, join, {}, 2 * hw, 10, 0, 0.1);
          if (close) pl.push_back(pl.front());
          std::vector<Seg> outline;
          for (const auto& g : groups)
            for (const auto& sp : g) flatten(sp, outline, 32, true);
          const Box b = bbox_of(pl);
          for (int k = 0; k < 150; ++k) {
            const Point q{b.x0 - 3 * hw + next() * (b.x1 - b.x0 + 6 * hw),
                          b.y0 - 3 * hw + next() * (b.y1 - b.y0 + 6 * hw)};
            // With round joins and caps the pen is a disc everywhere;
            // otherwise only the band beside each segment is certain.
            const bool disc = cap == 1 && join == 1;
            double d = 1e300;
            for (std::size_t i = 1; i < pl.size(); ++i) d = std::min(d, dist_seg(q, pl[i - 1], pl[i], !disc));
            if (join == 1 && !disc) {
              for (std::size_t i = 1; i + 1 < pl.size(); ++i) d = std::min(d, std::hypot(q.x - pl[i].x, q.y - pl[i].y));
              if (close) d = std::min(d, std::hypot(q.x - pl[0].x, q.y - pl[0].y));
            }
            const int w = winding(outline, q);
            if (d < hw - 0.05 && w == 0) ++misses;
            if (disc && d > hw + 0.05 && w != 0) ++spills;
          }
        }
        EXPECT_EQ(misses, 0) << "cap " << int(cap) << " join " << int(join) << " closed " << closed;
        EXPECT_EQ(spills, 0) << "cap " << int(cap) << " join " << int(join) << " closed " << closed;
      }
    }
  }
}

// Random curves that bend no tighter than the pen, joined at any angle,
// with round caps and joins: the outline is the pen's sweep to within the
// offsetting tolerance.
TEST(StrokeCoverage, CurvesWithRoundCapsAndJoins) {
  using namespace coverage;
  for (std::uint64_t seed : {0u, 10u})
  for (bool closed : {false, true}) {
    Rng next{seed + (closed ? 7u : 3u)};
    int misses = 0, spills = 0;
    for (int it = 0; it < 40; ++it) {
      const double hw = 1 + next() * 4;
      StrokeSubpath sp;
      Point p{next() * 50, next() * 50};
      sp.push_back(PathElement::move(p));
      const int n = 1 + int(next() * 3);
      for (int i = 0; i < n; ++i) {
        // Ends 2 to 10 hw apart, controls near the thirds of the chord: a
        // curve that bends but never turns tighter than the pen.
        const double a = next() * 6.283, l = hw * (2 + next() * 8);
        const Point e{p.x + l * std::cos(a), p.y + l * std::sin(a)};
        const Point nrm{-std::sin(a), std::cos(a)};
        const double b1 = (next() - 0.5) * 0.6 * l, b2 = (next() - 0.5) * 0.6 * l;
        const Point c1{p.x + (e.x - p.x) / 3 + b1 * nrm.x, p.y + (e.y - p.y) / 3 + b1 * nrm.y};
        const Point c2{p.x + 2 * (e.x - p.x) / 3 + b2 * nrm.x, p.y + 2 * (e.y - p.y) / 3 + b2 * nrm.y};
        p = e;
        sp.push_back(PathElement::curve(c1, c2, p));
      }
      if (closed) sp.push_back(PathElement::close());
      const auto groups = strokepath_grouped({sp}, 1, 1, {}, 2 * hw, 10, 0, 0.1);
      std::vector<Seg> outline, centre;
      for (const auto& g : groups)
        for (const auto& o : g) flatten(o, outline, 16, true);
      flatten(sp, centre, 64, closed);
      std::vector<Point> pts;
      for (const Seg& s : centre) pts.insert(pts.end(), {s.a, s.b});
      const Box b = bbox_of(pts);
      for (int k = 0; k < 150; ++k) {
        const Point q{b.x0 - 3 * hw + next() * (b.x1 - b.x0 + 6 * hw), b.y0 - 3 * hw + next() * (b.y1 - b.y0 + 6 * hw)};
        double d = 1e300;
        for (const Seg& s : centre) d = std::min(d, dist_seg(q, s.a, s.b, false));
        const int w = winding(outline, q);
        if (d < hw - 0.2 && w == 0) ++misses;
        if (d > hw + 0.2 && w != 0) ++spills;
      }
    }
    EXPECT_EQ(misses, 0) << "closed " << closed;
    EXPECT_EQ(spills, 0) << "closed " << closed;
  }
}

// Tiny curves against a wide pen reach the swallowing of offsets by round
// caps and the retargeting at inner corners; the outlines stay closed,
// finite and within reach of the path.
TEST(StrokeCoverage, TinyCurvesUnderAWidePenStayWellFormed) {
  coverage::Rng next{12345};
  for (int it = 0; it < 400; ++it) {
    StrokeSubpath sp{PathElement::move({0, 0})};
    Point p{0, 0};
    const int n = 2 + int(next() * 3);
    for (int i = 0; i < n; ++i) {
      const double sc = next() < 0.5 ? 1.0 : 20.0;
      const auto r = [&] { return (next() - 0.5) * sc; };
      if (next() < 0.6) {
        const Point c1{p.x + r(), p.y + r()}, c2{p.x + r(), p.y + r()};
        p = {p.x + r(), p.y + r()};
        sp.push_back(PathElement::curve(c1, c2, p));
      } else {
        p = {p.x + r(), p.y + r()};
        sp.push_back(PathElement::line(p));
      }
    }
    std::vector<Point> hull;
    for (const auto& e : sp) {
      if (e.kind() == PathElement::kCurveTo) {
        const auto& c = std::get<PathElement::CurveTo>(e.v);
        hull.insert(hull.end(), {c.c1, c.c2});
      }
      if (auto q = e.end_point()) hull.push_back(*q);
    }
    const Box hb = bbox_of(hull);
    const std::uint8_t join = std::uint8_t(it % 3);
    for (const auto& g : strokepath_grouped({sp}, 1, join, {}, 10, 10, 0, 0.1)) {
      for (const auto& o : g) {
        ASSERT_GE(o.size(), 2u);
        EXPECT_EQ(o.front().kind(), PathElement::kMoveTo);
        EXPECT_EQ(o.back().kind(), PathElement::kClosePath);
        for (const Point& q : on_points(o)) {
          ASSERT_TRUE(std::isfinite(q.x) && std::isfinite(q.y));
          // Inner join points lie within 5 hw of a corner (miters, which
          // follow a short curve's end tangent, can reach further).
          if (join == 0) continue;
          EXPECT_GE(q.x, hb.x0 - 26);
          EXPECT_LE(q.x, hb.x1 + 26);
          EXPECT_GE(q.y, hb.y0 - 26);
          EXPECT_LE(q.y, hb.y1 + 26);
        }
      }
    }
  }
}
