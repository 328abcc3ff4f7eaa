// Scan conversion: edges and their stepping, edge building with vertical
// merging, segment and line clipping, alpha runs, and the anti-aliased,
// aliased and rectangle fillers, observed through a recording blitter.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "pixmill/alpha_runs.h"
#include "pixmill/edge.h"
#include "pixmill/edge_builder.h"
#include "pixmill/edge_clipper.h"
#include "pixmill/line_clipper.h"
#include "pixmill/painter.h"
#include "pixmill/pipeline/blitter.h"
#include "pixmill/pixmap.h"
#include "pixmill/scan/hairline_aa.h"
#include "pixmill/scan/path.h"
#include "pixmill/scan/path_aa.h"
#include "pixmill/scan/scan.h"
#include "pixmill/scan_test_util.h"

using vorn_pixmill::AlphaRuns;
using vorn_pixmill::BasicEdgeBuilder;
using vorn_pixmill::CubicEdge;
using vorn_pixmill::Edge;
using vorn_pixmill::EdgeClipper;
using vorn_pixmill::FillRule;
using vorn_pixmill::LineEdge;
using vorn_pixmill::PathEdge;
using vorn_pixmill::PixelRect;
using vorn_pixmill::QuadraticEdge;
using vorn_pixmill::ShiftedIntRect;
using vorn_pixmill_path::IntRect;
using vorn_pixmill_path::Path;
using vorn_pixmill_path::PathBuilder;
using vorn_pixmill_path::Point;
using vorn_pixmill_path::Rect;
using vorn_test::polygon;
using vorn_test::RecordingBlitter;
using vorn_test::rect_path;
namespace path_aa = vorn_pixmill::scan::path_aa;
namespace aliased = vorn_pixmill::scan::path;
namespace hairline_aa = vorn_pixmill::scan::hairline_aa;

namespace {

PixelRect clip_of(std::uint32_t w, std::uint32_t h) { return *PixelRect::from_xywh(0, 0, w, h); }

RecordingBlitter fill_aa(const Path& p, std::uint32_t w, std::uint32_t h, FillRule rule = FillRule::Winding) {
  RecordingBlitter b(w, h);
  path_aa::fill_path(p, rule, clip_of(w, h), b);
  return b;
}

RecordingBlitter fill_aliased(const Path& p, std::uint32_t w, std::uint32_t h, FillRule rule = FillRule::Winding) {
  RecordingBlitter b(w, h);
  aliased::fill_path(p, rule, clip_of(w, h), b);
  return b;
}

// A circle of four cubic arcs.
Path cubic_circle(float cx, float cy, float r) {
  const float k = 0.5522847f * r;
  PathBuilder pb;
  pb.move_to(cx + r, cy);
  pb.cubic_to(cx + r, cy + k, cx + k, cy + r, cx, cy + r);
  pb.cubic_to(cx - k, cy + r, cx - r, cy + k, cx - r, cy);
  pb.cubic_to(cx - r, cy - k, cx - k, cy - r, cx, cy - r);
  pb.cubic_to(cx + k, cy - r, cx + r, cy - k, cx + r, cy);
  pb.close();
  return *std::move(pb).finish();
}

Path quad_circle(float cx, float cy, float r) {
  PathBuilder pb;
  pb.push_circle(cx, cy, r);
  return *std::move(pb).finish();
}

double total_coverage(const RecordingBlitter& b) {
  double sum = 0;
  for (std::uint8_t c : b.cov) sum += c / 255.0;
  return sum;
}

// Follows an edge down the rows as the fillers do and records the x (in
// pixels of the edge's units) at each row.
std::vector<std::pair<int, double>> walk(Edge e) {
  std::vector<std::pair<int, double>> out;
  for (int y = e.line.first_y; out.size() < 10000; ++y) {
    if (y < e.line.first_y) continue;  // a curve piece may start further down
    out.emplace_back(y, e.line.x / 65536.0);
    if (e.line.last_y == y) {
      if (!(e.has_more_pieces() && e.update())) break;
    } else {
      e.line.x += e.line.dx;
    }
  }
  return out;
}

}  // namespace

TEST(LineEdge, RowsAndPosition) {
  EXPECT_FALSE(LineEdge::make({0, 2}, {7, 2}, 0)) << "horizontal";
  EXPECT_FALSE(LineEdge::make({0, 0.6f}, {0, 1.4f}, 0)) << "crosses no row centre";
  const auto short_edge = LineEdge::make({0, 0.4f}, {0, 0.6f}, 0);
  ASSERT_TRUE(short_edge);
  EXPECT_EQ(short_edge->first_y, 0);
  EXPECT_EQ(short_edge->last_y, 0);

  // A diagonal: at the centre of row 0 the line is at x = 0.5.
  const auto down = LineEdge::make({0, 0}, {4, 4}, 0);
  ASSERT_TRUE(down);
  EXPECT_EQ(down->x, 32768);
  EXPECT_EQ(down->dx, 65536);
  EXPECT_EQ(down->first_y, 0);
  EXPECT_EQ(down->last_y, 3);
  EXPECT_EQ(down->winding, 1);
  const auto up = LineEdge::make({4, 4}, {0, 0}, 0);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->winding, -1);
  EXPECT_EQ(up->x, down->x);
  EXPECT_EQ(up->last_y, 3);

  // Shift 2 works in quarter pixels: four rows a pixel.
  const auto aa = LineEdge::make({0, 0}, {1, 1}, 2);
  ASSERT_TRUE(aa);
  EXPECT_EQ(aa->x, 32768);
  EXPECT_EQ(aa->last_y, 3);

  // Saturated coordinates give bounded values, not undefined behaviour.
  (void)LineEdge::make({-3e38f, -3e38f}, {3e38f, 3e38f}, 2);
  (void)LineEdge::make({-3e38f, 0}, {3e38f, 1e9f}, 0);
}

TEST(CurveEdges, StepAlongTheCurve) {
  struct Case {
    std::vector<Point> pts;
    int shift;
  };
  const Case cases[] = {
      {{{0, 0}, {40, 20}, {0, 40}}, 0},
      {{{3, 50}, {60, 10}, {90, 1}}, 2},
      {{{0, 0}, {60, 5}, {-20, 35}, {30, 40}}, 0},
      {{{30, 80}, {0, 60}, {90, 20}, {10, 0}}, 2},
  };
  for (const Case& c : cases) {
    std::optional<Edge> e;
    if (c.pts.size() == 3) {
      if (auto q = QuadraticEdge::make(std::span<const Point, 3>(c.pts.data(), 3), c.shift)) e = Edge(*q);
    } else {
      if (auto k = CubicEdge::make(std::span<const Point, 4>(c.pts.data(), 4), c.shift)) e = Edge(*k);
    }
    ASSERT_TRUE(e);
    const double scale = 1 << c.shift;
    const auto rows = walk(*e);
    ASSERT_FALSE(rows.empty());
    const double y_lo = std::min(c.pts.front().y, c.pts.back().y) * scale;
    const double y_hi = std::max(c.pts.front().y, c.pts.back().y) * scale;
    // Every row centre inside the curve's span is visited once.
    EXPECT_EQ(rows.front().first, static_cast<int>(std::lround(y_lo)));
    EXPECT_EQ(rows.back().first, static_cast<int>(std::lround(y_hi)) - 1);
    for (const auto& [row, x] : rows) {
      // The curve's x at this row centre, by bisection on the monotonic y.
      const double target = (row + 0.5) / scale;
      auto eval = [&](double t, bool want_y) {
        const std::size_t n = c.pts.size();
        std::vector<double> v;
        for (const Point& p : c.pts) v.push_back(want_y ? p.y : p.x);
        for (std::size_t k = 1; k < n; ++k)
          for (std::size_t i = 0; i + k < n; ++i) v[i] = v[i] + (v[i + 1] - v[i]) * t;
        return v[0];
      };
      const bool ascending = c.pts.back().y > c.pts.front().y;
      double lo = 0, hi = 1;
      for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) / 2;
        if ((eval(mid, true) < target) == ascending) lo = mid; else hi = mid;
      }
      // Within half a row of the curve: the allowance in x grows with the
      // curve's slope there.
      const double h = 1e-6;
      const double slope = (eval(lo + h, false) - eval(lo, false)) / (eval(lo + h, true) - eval(lo, true));
      EXPECT_NEAR(x, eval(lo, false) * scale, (0.35 + 0.5 * std::fabs(slope)) * scale) << "row " << row;
    }
  }
  // A curve that covers no row makes no edge.
  const Point flat[3] = {{0, 1.1f}, {5, 1.2f}, {9, 1.3f}};
  EXPECT_FALSE(QuadraticEdge::make(flat, 0));
}

TEST(EdgeBuilder, MergesVerticalEdges) {
  // A closed square: the horizontal sides vanish.
  auto square = BasicEdgeBuilder::build_edges(rect_path(1, 1, 5, 5), std::nullopt, 0);
  ASSERT_TRUE(square);
  ASSERT_EQ(square->size(), 2u);
  EXPECT_EQ((*square)[0].line.dx, 0);
  EXPECT_EQ((*square)[0].line.winding, -(*square)[1].line.winding);

  // Down a vertical line and back up over it: the merged edges cancel.
  EXPECT_FALSE(BasicEdgeBuilder::build_edges(polygon({{2, 0}, {2, 8}, {2, 0}}), std::nullopt, 0));
  // A horizontal path has no edges at all.
  EXPECT_FALSE(BasicEdgeBuilder::build_edges(polygon({{0, 1}, {5, 1}}), std::nullopt, 0));

  // Consecutive vertical pieces in one direction become one edge, and an
  // opposite piece over part of it shortens it.
  BasicEdgeBuilder b(0);
  const Point a[2] = {{3, 0}, {3, 4}};
  const Point c[2] = {{3, 4}, {3, 9}};
  const Point back[2] = {{3, 9}, {3, 6}};
  b.push_line(a);
  b.push_line(c);
  ASSERT_EQ(b.edges().size(), 1u);
  EXPECT_EQ(b.edges()[0].line.first_y, 0);
  EXPECT_EQ(b.edges()[0].line.last_y, 8);
  b.push_line(back);
  ASSERT_EQ(b.edges().size(), 1u);
  EXPECT_EQ(b.edges()[0].line.last_y, 5);

  // A contour left open is filled as if closed.
  const auto open = BasicEdgeBuilder::build_edges(polygon({{0, 0}, {8, 4}, {0, 8}}, false), std::nullopt, 0);
  const auto closed = BasicEdgeBuilder::build_edges(polygon({{0, 0}, {8, 4}, {0, 8}}, true), std::nullopt, 0);
  ASSERT_TRUE(open && closed);
  EXPECT_EQ(open->size(), 3u);
  EXPECT_EQ(closed->size(), 3u);
}

TEST(EdgeBuilder, ClipsToTheRectangle) {
  // The part right of the clip becomes a vertical edge on its right border.
  const ShiftedIntRect clip{*IntRect::from_xywh(0, 0, 10, 10), 0};
  const auto edges = BasicEdgeBuilder::build_edges(rect_path(5, 2, 15, 6), clip, 0);
  ASSERT_TRUE(edges);
  ASSERT_EQ(edges->size(), 2u);
  std::vector<int> xs = {(*edges)[0].line.x, (*edges)[1].line.x};
  std::sort(xs.begin(), xs.end());
  EXPECT_EQ(xs[0], 5 * 65536);
  EXPECT_EQ(xs[1], 10 * 65536);

  // A scaled clip is recovered in pixels.
  const ShiftedIntRect scaled{*IntRect::from_xywh(8, 4, 40, 20), 2};
  EXPECT_EQ(scaled.recover(), *Rect::from_ltrb(2, 1, 12, 6));

  // Wholly above the clip: nothing.
  EXPECT_FALSE(BasicEdgeBuilder::build_edges(rect_path(1, -9, 5, -2), clip, 0));
}

TEST(EdgeClipper, LinePiecesKeepTheirDirection) {
  const Rect clip = *Rect::from_ltrb(0, 0, 10, 10);
  EdgeClipper down(clip, false);
  down.clip_line({-5, 0}, {5, 10});
  ASSERT_EQ(down.edges().size(), 2u);
  EXPECT_EQ(down.edges()[0].points[0], (Point{0, 0}));
  EXPECT_EQ(down.edges()[0].points[1], (Point{0, 5}));
  EXPECT_EQ(down.edges()[1].points[0], (Point{0, 5}));
  EXPECT_EQ(down.edges()[1].points[1], (Point{5, 10}));

  EdgeClipper up(clip, false);
  up.clip_line({5, 10}, {-5, 0});
  ASSERT_EQ(up.edges().size(), 2u);
  EXPECT_EQ(up.edges()[0].points[0], (Point{5, 10}));
  EXPECT_EQ(up.edges()[1].points[1], (Point{0, 0}));

  // Cut at top and bottom, then through both sides.
  EdgeClipper across(clip, false);
  across.clip_line({-20, -4}, {30, 16});
  ASSERT_EQ(across.edges().size(), 3u);
  EXPECT_EQ(across.edges()[0].points[0], (Point{0, 0}));
  EXPECT_EQ(across.edges()[0].points[1], (Point{0, 4}));
  EXPECT_EQ(across.edges()[1].points[0], (Point{0, 4}));
  EXPECT_EQ(across.edges()[1].points[1], (Point{10, 8}));
  EXPECT_EQ(across.edges()[2].points[0], (Point{10, 8}));
  EXPECT_EQ(across.edges()[2].points[1], (Point{10, 10}));

  // Above, below: nothing. Wholly left: a vertical line on the border.
  EdgeClipper none(clip, false);
  none.clip_line({1, -5}, {8, 0});
  none.clip_line({1, 10}, {8, 12});
  EXPECT_TRUE(none.edges().empty());
  EdgeClipper left(clip, false);
  left.clip_line({-3, 2}, {-1, 7});
  ASSERT_EQ(left.edges().size(), 1u);
  EXPECT_EQ(left.edges()[0].points[0], (Point{0, 2}));
  EXPECT_EQ(left.edges()[0].points[1], (Point{0, 7}));
}

TEST(EdgeClipper, CurvesBecomeMonotonicPiecesInsideTheClip) {
  const Rect clip = *Rect::from_ltrb(0, 0, 10, 10);
  // A cubic beyond 2^22 is clipped as the line between its ends.
  EdgeClipper huge(clip, false);
  const Point big[4] = {{2, 0}, {5e6f, 2}, {-5e6f, 4}, {2, 6}};
  huge.clip_cubic(big);
  ASSERT_EQ(huge.edges().size(), 1u);
  EXPECT_EQ(huge.edges()[0].kind, PathEdge::Kind::LineTo);
  EXPECT_EQ(huge.edges()[0].points[1], (Point{2, 6}));

  // Every piece of clipped curves stays inside the clip and is monotonic.
  const Point quad[3] = {{-4, -3}, {20, 5}, {-2, 14}};
  const Point cubic[4] = {{-6, 12}, {4, -20}, {16, 30}, {12, -4}};
  EdgeClipper q(clip, false);
  q.clip_quad(quad);
  EdgeClipper c(clip, false);
  c.clip_cubic(cubic);
  for (const EdgeClipper* ec : {&q, &c}) {
    ASSERT_FALSE(ec->edges().empty());
    for (const PathEdge& e : ec->edges()) {
      const std::size_t n = e.point_count();
      for (std::size_t i = 0; i < n; ++i) {
        EXPECT_GE(e.points[i].x, 0);
        EXPECT_LE(e.points[i].x, 10);
        EXPECT_GE(e.points[i].y, 0);
        EXPECT_LE(e.points[i].y, 10);
      }
      const float dy = e.points[n - 1].y - e.points[0].y;
      for (std::size_t i = 1; i < n; ++i) EXPECT_GE((e.points[i].y - e.points[i - 1].y) * dy, -1e-4f);
    }
  }
}

TEST(LineClipper, Intersect) {
  const Rect clip = *Rect::from_ltrb(0, 0, 10, 10);
  auto run = [&](Point a, Point b) {
    const Point src[2] = {a, b};
    return vorn_pixmill::line_clipper::intersect(src, clip);
  };
  const auto inside = run({1, 1}, {9, 9});
  ASSERT_TRUE(inside);
  EXPECT_EQ((*inside)[0], (Point{1, 1}));

  // Cut at both borders, the given order kept.
  const auto cut = run({15, 5}, {-5, 5});
  ASSERT_TRUE(cut);
  EXPECT_EQ((*cut)[0], (Point{10, 5}));
  EXPECT_EQ((*cut)[1], (Point{0, 5}));
  const auto diag = run({-5, -5}, {15, 15});
  ASSERT_TRUE(diag);
  EXPECT_EQ((*diag)[0], (Point{0, 0}));
  EXPECT_EQ((*diag)[1], (Point{10, 10}));

  // A vertical line on the border is kept; one beside it is not.
  EXPECT_TRUE(run({0, -3}, {0, 4}));
  EXPECT_FALSE(run({-1, -3}, {-1, 4}));
  EXPECT_FALSE(run({2, 11}, {8, 12}));
  EXPECT_FALSE(run({-4, 3}, {0, 3})) << "ends on the border";
}

TEST(AlphaRuns, BreakRun) {
  AlphaRuns r(10);
  r.alpha()[0] = 7;
  AlphaRuns::break_run(r.runs(), r.alpha(), 3, 4);
  EXPECT_EQ(r.runs()[0], 3);
  EXPECT_EQ(r.runs()[3], 4);
  EXPECT_EQ(r.runs()[7], 3);
  EXPECT_EQ(r.alpha()[3], 7);
  EXPECT_EQ(r.alpha()[7], 7);
  EXPECT_EQ(r.runs()[10], 0);
  // Breaking at an existing boundary and to the end changes nothing else.
  AlphaRuns::break_run(r.runs(), r.alpha(), 7, 3);
  EXPECT_EQ(r.runs()[7], 3);
  AlphaRuns::break_at(r.alpha(), r.runs(), 1);
  EXPECT_EQ(r.runs()[0], 1);
  EXPECT_EQ(r.runs()[1], 2);
  r.reset(10);
  EXPECT_EQ(r.runs()[0], 10);
  EXPECT_EQ(r.alpha()[0], 0);
}

TEST(LinkEdges, StableOrderAndSentinels) {
  std::vector<Edge> edges;
  auto make = [](int first_y, int x, int winding) {
    LineEdge l;
    l.first_y = first_y;
    l.last_y = first_y + 3;
    l.x = x;
    l.winding = static_cast<std::int8_t>(winding);
    return Edge(l);
  };
  edges.push_back(make(2, 5, 1));
  edges.push_back(make(0, 9, 1));
  edges.push_back(make(2, 5, -1));
  edges.push_back(make(0, 1, -1));
  path_aa::link_edges(edges);
  ASSERT_EQ(edges.size(), 6u);
  EXPECT_EQ(edges[0].line.x, INT32_MIN);
  EXPECT_EQ(edges[5].line.first_y, INT32_MAX);
  EXPECT_EQ(edges[1].line.x, 1);
  EXPECT_EQ(edges[2].line.x, 9);
  // Equal in both keys: the builder's order.
  EXPECT_EQ(edges[3].line.winding, 1);
  EXPECT_EQ(edges[4].line.winding, -1);
  for (std::uint32_t i = 1; i < 5; ++i) {
    EXPECT_EQ(edges[i].line.prev, i - 1);
    EXPECT_EQ(edges[i].line.next, i + 1);
  }
}

TEST(AntiAliasedFill, PartialPixels) {
  // 1.5 to 3.5 over whole rows: half, full, half.
  const auto rect = fill_aa(rect_path(1.5f, 0, 3.5f, 2), 6, 3);
  EXPECT_EQ(rect.row(0), (std::vector<int>{0, 128, 255, 128, 0, 0}));
  EXPECT_EQ(rect.row(1), (std::vector<int>{0, 128, 255, 128, 0, 0}));
  EXPECT_EQ(rect.row(2), (std::vector<int>(6, 0)));
  EXPECT_EQ(rect.anti_h_calls, 2) << "one call per covered row";

  // Two of the four sub-scanlines of a row.
  const auto half = fill_aa(rect_path(0, 0, 4, 0.5f), 4, 2);
  EXPECT_EQ(half.row(0), (std::vector<int>{128, 128, 128, 128}));
  EXPECT_EQ(half.row(1), (std::vector<int>{0, 0, 0, 0}));

  // At most 4 units of coverage (1/512 pixel) give nothing, and the row is
  // not sent.
  const auto sliver = fill_aa(rect_path(1, 0, 1.00390625f, 0.25f), 4, 2);
  EXPECT_EQ(sliver.nonzero(), 0);
  EXPECT_EQ(sliver.anti_h_calls, 0);
}

TEST(AntiAliasedFill, FillRules) {
  PathBuilder pb;
  for (int i = 0; i < 2; ++i) {
    pb.move_to(1.5f, 1.5f);
    pb.line_to(6.5f, 1.5f);
    pb.line_to(6.5f, 6.5f);
    pb.line_to(1.5f, 6.5f);
    pb.close();
  }
  const Path doubled = *std::move(pb).finish();
  const auto winding = fill_aa(doubled, 8, 8, FillRule::Winding);
  const auto even_odd = fill_aa(doubled, 8, 8, FillRule::EvenOdd);
  for (std::uint32_t y = 2; y < 6; ++y) {
    for (std::uint32_t x = 2; x < 6; ++x) {
      EXPECT_EQ(winding.at(x, y), 255);
      EXPECT_EQ(even_odd.at(x, y), 0) << "two windings fold to nothing";
    }
  }
  // Even-odd: what is drawn lies on the border pixels only.
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 8; ++x)
      if (even_odd.at(x, y) != 0) {
        EXPECT_TRUE(x == 1 || x == 6 || y == 1 || y == 6) << x << "," << y;
      }

  // An inner square of the opposite direction is a hole for both rules.
  PathBuilder hb;
  hb.move_to(0, 0);
  hb.line_to(8, 0);
  hb.line_to(8, 8);
  hb.line_to(0, 8);
  hb.close();
  hb.move_to(2, 2);
  hb.line_to(2, 6);
  hb.line_to(6, 6);
  hb.line_to(6, 2);
  hb.close();
  const Path holed = *std::move(hb).finish();
  const auto hole = fill_aa(holed, 8, 8);
  EXPECT_EQ(hole.at(0, 0), 255);
  EXPECT_EQ(hole.at(3, 3), 0);
  EXPECT_EQ(hole.at(7, 7), 255);
}

TEST(AntiAliasedFill, CurvedShapesCoverTheirArea) {
  // Curve edges follow chords of the curve, so a convex shape loses a
  // little area.
  const double area = M_PI * 20 * 20;
  for (const Path& p : {cubic_circle(32, 30, 20), quad_circle(32, 30, 20)}) {
    const auto b = fill_aa(p, 64, 64);
    EXPECT_NEAR(total_coverage(b), area, area * 0.01);
    EXPECT_EQ(b.at(32, 30), 255);
    EXPECT_EQ(b.at(5, 5), 0);
  }
}

TEST(AntiAliasedFill, ClippedFillMatchesTheUnclippedOne) {
  // A circle cut by a clip's left and top borders gives about the pixels
  // it has without the clip: the border lines carry the winding, and only
  // the chords of the cut curves differ.
  const Path circle = cubic_circle(40, 20, 15);
  RecordingBlitter whole(80, 40);
  path_aa::fill_path(circle, FillRule::Winding, clip_of(80, 40), whole);
  RecordingBlitter part(80, 40);
  path_aa::fill_path(circle, FillRule::Winding, *PixelRect::from_xywh(40, 12, 40, 28), part);
  double sum_part = 0, sum_whole = 0;
  for (std::uint32_t y = 0; y < 40; ++y) {
    for (std::uint32_t x = 0; x < 80; ++x) {
      if (x < 40 || y < 12) {
        EXPECT_EQ(part.at(x, y), 0);
      } else {
        EXPECT_NEAR(part.at(x, y), whole.at(x, y), 32) << x << "," << y;
        sum_part += part.at(x, y) / 255.0;
        sum_whole += whole.at(x, y) / 255.0;
      }
    }
  }
  EXPECT_NEAR(sum_part, sum_whole, 2.0);
  EXPECT_EQ(part.at(41, 20), 255);
}

TEST(AntiAliasedFill, FixedPointLimits) {
  // Reaching column 8191 of the clip: the aliased filler draws it instead.
  RecordingBlitter wide(9000, 4);
  path_aa::fill_path(rect_path(8000.3f, 0.5f, 8300.7f, 3.5f), FillRule::Winding, clip_of(9000, 4), wide);
  EXPECT_EQ(wide.anti_h_calls, 0);
  EXPECT_GT(wide.h_calls, 0);
  for (std::uint8_t c : wide.cov) EXPECT_TRUE(c == 0 || c == 255);
  // The same path within range is anti-aliased.
  RecordingBlitter near(9000, 4);
  path_aa::fill_path(rect_path(10.3f, 0.5f, 300.7f, 3.5f), FillRule::Winding, clip_of(9000, 4), near);
  EXPECT_GT(near.anti_h_calls, 0);

  // A clip reaching 32768: nothing at all.
  RecordingBlitter huge(32768, 2);
  path_aa::fill_path(rect_path(1, 0, 5, 2), FillRule::Winding, clip_of(32768, 2), huge);
  EXPECT_EQ(huge.nonzero(), 0);
  EXPECT_EQ(huge.anti_h_calls + huge.h_calls, 0);

  // A path far larger than any target is still drawn over the clip.
  const auto big = fill_aa(rect_path(-3e9f, -3e9f, 3e9f, 3e9f), 6, 4);
  EXPECT_EQ(big.row(0), (std::vector<int>(6, 255)));
  EXPECT_EQ(big.row(3), (std::vector<int>(6, 255)));
}

TEST(AliasedFill, PixelCentres) {
  const auto outer = fill_aliased(rect_path(0.4f, 0.4f, 3.6f, 3.6f), 5, 5);
  const auto inner = fill_aliased(rect_path(0.6f, 0.6f, 3.4f, 3.4f), 5, 5);
  for (std::uint32_t y = 0; y < 5; ++y) {
    for (std::uint32_t x = 0; x < 5; ++x) {
      EXPECT_EQ(outer.at(x, y), (x < 4 && y < 4) ? 255 : 0) << x << "," << y;
      EXPECT_EQ(inner.at(x, y), (x >= 1 && x <= 2 && y >= 1 && y <= 2) ? 255 : 0) << x << "," << y;
    }
  }
  // A centre on the left edge is out, one on the right edge is in.
  const auto halves = fill_aliased(rect_path(1.5f, 0, 3.5f, 1), 5, 1);
  EXPECT_EQ(halves.row(0), (std::vector<int>{0, 0, 255, 255, 0}));
}

TEST(AliasedFill, RulesClipAndDegenerates) {
  PathBuilder pb;
  pb.move_to(0, 0);
  pb.line_to(4, 0);
  pb.line_to(4, 4);
  pb.line_to(0, 4);
  pb.close();
  pb.move_to(2, 2);
  pb.line_to(6, 2);
  pb.line_to(6, 6);
  pb.line_to(2, 6);
  pb.close();
  const Path overlap = *std::move(pb).finish();
  const auto even_odd = fill_aliased(overlap, 6, 6, FillRule::EvenOdd);
  const auto winding = fill_aliased(overlap, 6, 6, FillRule::Winding);
  EXPECT_EQ(even_odd.at(3, 3), 0);
  EXPECT_EQ(winding.at(3, 3), 255);
  EXPECT_EQ(even_odd.at(1, 1), 255);
  EXPECT_EQ(even_odd.at(5, 5), 255);

  EXPECT_EQ(fill_aliased(polygon({{0, 1}, {5, 1}}), 6, 6).nonzero(), 0);

  // Partly and wholly outside the clip: only the clip's pixels.
  const auto partly = fill_aliased(rect_path(-3, -3, 3, 3), 6, 6);
  EXPECT_EQ(partly.nonzero(), 9);
  const auto below = fill_aliased(rect_path(1, 20, 4, 30), 6, 6);
  EXPECT_EQ(below.nonzero(), 0);
  const auto right = fill_aliased(rect_path(20, 1, 30, 4), 6, 6);
  EXPECT_EQ(right.nonzero(), 0);

  // An aliased circle covers about its area.
  const auto circle = fill_aliased(cubic_circle(32, 32, 20), 64, 64);
  EXPECT_NEAR(circle.nonzero(), M_PI * 400, 30);
}

TEST(RectFill, AntiAliasedEdges) {
  RecordingBlitter b(24, 12);
  hairline_aa::fill_rect(*Rect::from_ltrb(10.5f, 10, 20.5f, 11), clip_of(24, 12), b);
  std::vector<int> row(24, 0);
  row[10] = 127;
  for (int x = 11; x < 20; ++x) row[x] = 255;
  row[20] = 127;
  EXPECT_EQ(b.row(10), row);
  EXPECT_EQ(b.nonzero(), 11);

  // A quarter of a row: 64 - 1, scaled by the horizontal coverage.
  RecordingBlitter q(6, 8);
  hairline_aa::fill_rect(*Rect::from_ltrb(2.5f, 5, 4, 5.25f), clip_of(6, 8), q);
  EXPECT_EQ(q.row(5), (std::vector<int>{0, 0, 31, 63, 0, 0}));

  // Within one column: a blit_v of R - L - 1; a full column gives 255.
  RecordingBlitter col(6, 8);
  hairline_aa::fill_rect(*Rect::from_ltrb(3.25f, 2, 3.75f, 6), clip_of(6, 8), col);
  EXPECT_EQ(col.at(3, 2), 127);
  EXPECT_EQ(col.at(3, 5), 127);
  EXPECT_EQ(col.v_calls, 1);
  RecordingBlitter full(6, 8);
  hairline_aa::fill_rect(*Rect::from_ltrb(3, 2, 4, 6), clip_of(6, 8), full);
  EXPECT_EQ(full.at(3, 4), 255);

  // A rectangle with fractional sides on all four: corners are products.
  RecordingBlitter box(8, 8);
  hairline_aa::fill_rect(*Rect::from_ltrb(1.5f, 1.5f, 5.5f, 5.5f), clip_of(8, 8), box);
  EXPECT_EQ(box.at(1, 1), 64);
  EXPECT_EQ(box.at(3, 1), 128);
  EXPECT_EQ(box.at(1, 3), 128);
  EXPECT_EQ(box.at(3, 3), 255);
  EXPECT_EQ(box.at(5, 5), 64);
  EXPECT_EQ(box.rect_calls, 1);

  // Long partial rows go out in pieces of at most 100 pixels; within one
  // row the alpha is B - T - 1.
  RecordingBlitter longrow(300, 2);
  hairline_aa::fill_rect(*Rect::from_ltrb(0, 0.5f, 250, 1), clip_of(300, 2), longrow);
  EXPECT_EQ(longrow.anti_h_calls, 3);
  EXPECT_EQ(longrow.at(249, 0), 127);
}

TEST(RectFill, Aliased) {
  RecordingBlitter b(8, 8);
  vorn_pixmill::scan::fill_rect(*Rect::from_ltrb(1.2f, 2.7f, 4.6f, 5.1f), clip_of(8, 8), b);
  EXPECT_EQ(b.rect_calls, 1);
  EXPECT_EQ(b.nonzero(), 6) << "origin floored, size rounded down: 3 x 2 pixels";
  EXPECT_EQ(b.at(1, 2), 255);
  RecordingBlitter outside(8, 8);
  vorn_pixmill::scan::fill_rect(*Rect::from_ltrb(10, 10, 14, 12), clip_of(8, 8), outside);
  vorn_pixmill::scan::fill_rect(*Rect::from_ltrb(-9, 1, -2, 3), clip_of(8, 8), outside);
  EXPECT_EQ(outside.rect_calls, 0);
}

// A solid colour's rows are written by the filler itself; they must be the
// pixels the alpha runs give through blit_anti_h, for curves and lines at
// many scales, both rules, clips that cut the path or hold it whole, an
// opaque and a translucent colour, over pixels already drawn.
TEST(AntiAliasedFill, DirectRowsMatchTheRuns) {
  using Method = vorn_pixmill::RasterPipelineBlitter::SpanMethod;
  std::uint32_t state = 99;
  auto next = [&]() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  auto uniform = [&]() { return static_cast<float>(next()) / 16777216.0f; };
  const float scales[] = {0.7f, 6.0f, 40.0f, 150.0f, 3000.0f, 1e6f};
  constexpr std::uint32_t kW = 160, kH = 120;
  int drawn = 0;
  for (int iter = 0; iter < 300; ++iter) {
    const float scale = scales[next() % 6];
    const float cx = uniform() * kW, cy = uniform() * kH;
    auto coord = [&](float c) { return c + (uniform() * 2.0f - 1.0f) * scale; };
    PathBuilder pb;
    const int contours = 1 + static_cast<int>(next() % 3);
    for (int c = 0; c < contours; ++c) {
      pb.move_to(coord(cx), coord(cy));
      const int segs = 1 + static_cast<int>(next() % 5);
      for (int k = 0; k < segs; ++k) {
        switch (next() % 3) {
          case 0: pb.line_to(coord(cx), coord(cy)); break;
          case 1: pb.quad_to(coord(cx), coord(cy), coord(cx), coord(cy)); break;
          default: pb.cubic_to(coord(cx), coord(cy), coord(cx), coord(cy), coord(cx), coord(cy)); break;
        }
      }
      pb.close();
    }
    const std::optional<Path> path = std::move(pb).finish();
    if (!path) continue;
    const std::uint32_t x = next() % 30, y = next() % 30;
    const PixelRect clip = *PixelRect::from_xywh(x, y, 1 + next() % (kW - x), 1 + next() % (kH - y));
    const FillRule rule = next() % 2 ? FillRule::EvenOdd : FillRule::Winding;
    vorn_pixmill::Paint paint;
    paint.set_color_rgba8(static_cast<std::uint8_t>(next()), static_cast<std::uint8_t>(next()),
                          static_cast<std::uint8_t>(next()), next() % 2 ? 255 : static_cast<std::uint8_t>(next()));
    auto direct = *vorn_pixmill::Pixmap::make(kW, kH);
    direct.fill(vorn_pixmill::Color::from_rgba8(10, 200, 90, 230));
    auto runs = direct;
    const auto untouched = direct;
    auto a = vorn_pixmill::RasterPipelineBlitter::make(paint, std::nullopt, direct.as_mut());
    auto b = vorn_pixmill::RasterPipelineBlitter::make(paint, std::nullopt, runs.as_mut());
    ASSERT_TRUE(a && b);
    ASSERT_NE(a->solid_spans(), nullptr);
    b->set_span_method(Method::Pipeline);
    path_aa::fill_path(*path, rule, clip, *a);
    path_aa::fill_path(*path, rule, clip, *b);
    ASSERT_TRUE(std::equal(direct.data().begin(), direct.data().end(), runs.data().begin())) << "path " << iter;
    drawn += !std::equal(direct.data().begin(), direct.data().end(), untouched.data().begin());
  }
  EXPECT_GT(drawn, 150) << "most paths meet their clip";
}

TEST(ScanRobustness, HostilePathsStayInsideTheClip) {
  // Random contours of lines and curves at every scale, up to the largest
  // coordinates the drawing operations accept, through both fillers and
  // both rules: no write outside the clip, no crash or hang (and, under
  // the sanitizers, no undefined arithmetic).
  std::uint32_t state = 12345;
  auto next = [&]() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  auto uniform = [&]() { return static_cast<float>(next()) / 16777216.0f; };
  const float scales[] = {0.5f, 20.0f, 300.0f, 1e4f, 5e6f, 1e12f, 1e30f, 8e37f};
  for (int iter = 0; iter < 240; ++iter) {
    const float scale = scales[next() % 8];
    const float cx = (uniform() - 0.3f) * 200.0f;
    auto coord = [&](float c) { return c + (uniform() * 2.0f - 1.0f) * scale; };
    PathBuilder pb;
    const int contours = 1 + static_cast<int>(next() % 3);
    for (int c = 0; c < contours; ++c) {
      pb.move_to(coord(cx), coord(cx));
      const int segs = 1 + static_cast<int>(next() % 5);
      for (int s = 0; s < segs; ++s) {
        switch (next() % 3) {
          case 0: pb.line_to(coord(cx), coord(cx)); break;
          case 1: pb.quad_to(coord(cx), coord(cx), coord(cx), coord(cx)); break;
          default: pb.cubic_to(coord(cx), coord(cx), coord(cx), coord(cx), coord(cx), coord(cx)); break;
        }
      }
      if (next() % 2) pb.close();
    }
    const std::optional<Path> path = std::move(pb).finish();
    if (!path) continue;
    const std::uint32_t x = next() % 40, y = next() % 40;
    const std::uint32_t w = 1 + next() % 200, h = 1 + next() % 120;
    const PixelRect clip = *PixelRect::from_xywh(x, y, w, h);
    for (FillRule rule : {FillRule::Winding, FillRule::EvenOdd}) {
      RecordingBlitter aa(x + w, y + h);
      path_aa::fill_path(*path, rule, clip, aa);
      RecordingBlitter al(x + w, y + h);
      aliased::fill_path(*path, rule, clip, al);
      for (std::uint32_t py = 0; py < y + h; ++py) {
        for (std::uint32_t px = 0; px < x + w; ++px) {
          if (px < x || py < y) {
            ASSERT_EQ(aa.at(px, py), 0);
            ASSERT_EQ(al.at(px, py), 0);
          }
        }
      }
    }
  }
}
