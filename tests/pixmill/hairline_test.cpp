// Hairlines: the path walker with its caps and curve flattening, the
// aliased and anti-aliased line procedures and the rectangle-clipping
// blitter, drawn into a recording blitter that fails on any write outside
// its grid.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pixmill/pixel_rect.h"
#include "pixmill/scan/hairline.h"
#include "pixmill/scan/hairline_aa.h"
#include "pixmill/scan_test_util.h"

using vorn_pixmill::PixelRect;
using vorn_pixmill_path::LineCap;
using vorn_pixmill_path::Path;
using vorn_pixmill_path::PathBuilder;
using vorn_pixmill_path::PathVerb;
using vorn_pixmill_path::Point;
using vorn_test::RecordingBlitter;
namespace hairline = vorn_pixmill::scan::hairline;
namespace hairline_aa = vorn_pixmill::scan::hairline_aa;

namespace {

namespace hairline_checks {

// The polylines handed to the line procedure, with whether they carried a
// clip.
struct HairCall {
  std::vector<Point> points;
  bool clipped;
};
std::vector<HairCall> g_hair_calls;

void record(std::span<const Point> points, const std::optional<PixelRect>& clip, vorn_pixmill::Blitter&) {
  g_hair_calls.push_back(HairCall{std::vector<Point>(points.begin(), points.end()), clip.has_value()});
}

std::vector<HairCall> walk(const Path& path, LineCap cap, const PixelRect& clip) {
  g_hair_calls.clear();
  RecordingBlitter unused(1, 1);
  hairline::stroke_path_impl(path, cap, clip, record, unused);
  return g_hair_calls;
}

Path path(std::initializer_list<Point> pts, bool close = false) {
  PathBuilder pb;
  bool first = true;
  for (const Point p : pts) {
    if (first) {
      pb.move_to(p);
      first = false;
    } else {
      pb.line_to(p);
    }
  }
  if (close) pb.close();
  return *std::move(pb).finish();
}

void expect_near(Point a, Point b) {
  EXPECT_NEAR(a.x, b.x, 1e-5f);
  EXPECT_NEAR(a.y, b.y, 1e-5f);
}

// Logs the anti-aliased row calls (their first x and row length) and
// records coverage.
class HairRunLog final : public vorn_pixmill::Blitter {
 public:
  HairRunLog(std::uint32_t w, std::uint32_t h) : grid(w, h) {}
  RecordingBlitter grid;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> rows;  // (x, length)

  void blit_anti_h(std::uint32_t x, std::uint32_t y, std::span<std::uint8_t> alpha,
                   std::span<std::uint16_t> runs) override {
    std::uint32_t len = 0;
    for (std::size_t i = 0; runs[i] != 0; i += runs[i]) len += runs[i];
    rows.emplace_back(x, len);
    grid.blit_anti_h(x, y, alpha, runs);
  }
  void blit_v(std::uint32_t x, std::uint32_t y, std::uint32_t h, std::uint8_t a) override { grid.blit_v(x, y, h, a); }
  void blit_anti_h2(std::uint32_t x, std::uint32_t y, std::uint8_t a0, std::uint8_t a1) override {
    grid.blit_anti_h2(x, y, a0, a1);
  }
  void blit_anti_v2(std::uint32_t x, std::uint32_t y, std::uint8_t a0, std::uint8_t a1) override {
    grid.blit_anti_v2(x, y, a0, a1);
  }
};

}  // namespace hairline_checks
}  // namespace

TEST(HairlineWalk, CapsExtendOpenEndsAndTheClosingLineMeetsTheMovedStart) {
  const PixelRect clip = *PixelRect::from_xywh(0, 0, 100, 100);
  // Open: both ends move outward by half a pixel (square) or π/8 (round).
  auto open = hairline_checks::walk(hairline_checks::path({{10, 10}, {20, 10}, {20, 30}}), LineCap::Square, clip);
  ASSERT_EQ(open.size(), 2u);
  hairline_checks::expect_near(open[0].points[0], {9.5f, 10});
  hairline_checks::expect_near(open[0].points[1], {20, 10});
  hairline_checks::expect_near(open[1].points[0], {20, 10});
  hairline_checks::expect_near(open[1].points[1], {20, 30.5f});
  open = hairline_checks::walk(hairline_checks::path({{10, 10}, {20, 10}}), LineCap::Round, clip);
  ASSERT_EQ(open.size(), 1u);
  hairline_checks::expect_near(open[0].points[0], {10 - 0.39269909f, 10});
  hairline_checks::expect_near(open[0].points[1], {20 + 0.39269909f, 10});
  open = hairline_checks::walk(hairline_checks::path({{10, 10}, {20, 10}}), LineCap::Butt, clip);
  hairline_checks::expect_near(open[0].points[0], {10, 10});

  // Closed: the segment before the close is extended at its end; the
  // closing line runs from its unextended end to the start as moved.
  const auto closed =
      hairline_checks::walk(hairline_checks::path({{10, 10}, {30, 10}, {30, 20}}, true), LineCap::Square, clip);
  ASSERT_EQ(closed.size(), 3u);
  hairline_checks::expect_near(closed[0].points[0], {9.5f, 10});
  hairline_checks::expect_near(closed[1].points[1], {30, 20.5f});
  hairline_checks::expect_near(closed[2].points[0], {30, 20});
  hairline_checks::expect_near(closed[2].points[1], {9.5f, 10});

  // A lone point closed at once becomes a dot with both caps.
  PathBuilder pb;
  pb.move_to(40, 40);
  pb.close();
  const auto dot = hairline_checks::walk(*std::move(pb).finish(), LineCap::Round, clip);
  ASSERT_EQ(dot.size(), 1u);
  hairline_checks::expect_near(dot[0].points[0], {40 + 0.39269909f, 40});
  hairline_checks::expect_near(dot[0].points[1], {40 - 0.39269909f, 40});
}

TEST(HairlineWalk, ExtendPtsSkipsCoincidentPoints) {
  // A quadratic whose control point sits on its start: the tangent comes
  // from the end point and both coincident points move.
  std::array<Point, 3> q{Point{0, 0}, Point{0, 0}, Point{0, 10}};
  hairline::extend_pts(LineCap::Square, PathVerb::Move, PathVerb::Line, q);
  hairline_checks::expect_near(q[0], {0, -0.5f});
  hairline_checks::expect_near(q[1], {0, -0.5f});
  hairline_checks::expect_near(q[2], {0, 10});
  // In the middle of a contour (previous a line, next a line) nothing moves.
  std::array<Point, 2> l{Point{1, 1}, Point{5, 1}};
  hairline::extend_pts(LineCap::Round, PathVerb::Line, PathVerb::Line, l);
  hairline_checks::expect_near(l[0], {1, 1});
  hairline_checks::expect_near(l[1], {5, 1});
  // At the end of the path.
  hairline::extend_pts(LineCap::Square, PathVerb::Line, std::nullopt, l);
  hairline_checks::expect_near(l[1], {5.5f, 1});
}

TEST(HairlineWalk, CurveFlatteningAndCulling) {
  const PixelRect clip = *PixelRect::from_xywh(0, 0, 100, 100);
  auto quad = [&](Point p1, Point p2) {
    PathBuilder pb;
    pb.move_to(10, 10);
    pb.quad_to_pt(p1, p2);
    return hairline_checks::walk(*std::move(pb).finish(), LineCap::Butt, clip);
  };
  // Control point at the chord's midpoint: level 0, one line.
  EXPECT_EQ(quad({15, 10}, {20, 10}).at(0).points.size(), 2u);
  // 10 pixels from it: d = 10, level 2, four segments.
  EXPECT_EQ(quad({15, 20}, {20, 10}).at(0).points.size(), 5u);
  // Far away: at most 32 segments.
  EXPECT_EQ(quad({15, 300}, {20, 10}).at(0).points.size(), 33u);

  auto cubic = [&](Point p1, Point p2, Point p3) {
    PathBuilder pb;
    pb.move_to(10, 10);
    pb.cubic_to_pt(p1, p2, p3);
    return hairline_checks::walk(*std::move(pb).finish(), LineCap::Butt, clip);
  };
  // Tame: control points 3 pixels from the chord's thirds give 8 segments.
  auto tame = cubic({13, 13}, {17, 13}, {20, 10});
  ASSERT_EQ(tame.size(), 1u);
  EXPECT_EQ(tame[0].points.size(), 9u);
  hairline_checks::expect_near(tame[0].points.back(), {20, 10});
  // A nearly straight cubic is one line.
  EXPECT_EQ(cubic({13.33f, 10.05f}, {16.67f, 10}, {20, 10}).at(0).points.size(), 2u);
  // Control points beyond the chord's ends: chopped at maximum curvature.
  EXPECT_GE(cubic({0, 30}, {30, 30}, {20, 10}).size(), 2u);

  // Culling on a path that is not wholly inside: curves missing the outer
  // clip are skipped, those inside the inner clip go unclipped, lines
  // always carry the clip.
  PathBuilder pb;
  pb.move_to(50, 50);
  pb.quad_to(60, 40, 70, 50);       // inside
  pb.quad_to(150, 60, 180, 50);     // crosses the border
  pb.quad_to(200, 60, 220, 50);     // wholly outside
  pb.line_to(50, 50);
  const auto culled = hairline_checks::walk(*std::move(pb).finish(), LineCap::Butt, clip);
  ASSERT_EQ(culled.size(), 3u);
  EXPECT_FALSE(culled[0].clipped);
  EXPECT_TRUE(culled[1].clipped);
  EXPECT_TRUE(culled[2].clipped);
  EXPECT_EQ(culled[2].points.size(), 2u);
  // Wholly inside: nothing is clipped.
  const auto inside = hairline_checks::walk(hairline_checks::path({{10, 10}, {50, 60}}), LineCap::Round, clip);
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_FALSE(inside[0].clipped);
}

TEST(HairlineWalk, MissesAndTinyTargets) {
  // Bounds, outset for the caps, that miss the clip: nothing at all.
  EXPECT_TRUE(hairline_checks::walk(hairline_checks::path({{-10, -10}, {-5, -3}}), LineCap::Butt,
                                    *PixelRect::from_xywh(0, 0, 10, 10))
                  .empty());
  // A target one or two pixels across has no inner clip: a path not
  // wholly inside it is drawn, clipped (a tick mark in a group cut to its
  // own two columns).
  for (const auto& [line, clip] :
       {std::pair{hairline_checks::path({{1, 1}, {1, 30}}), *PixelRect::from_xywh(0, 0, 2, 20)},
        std::pair{hairline_checks::path({{0.5f, 1}, {0.5f, 3}}), *PixelRect::from_xywh(0, 0, 1, 5)},
        std::pair{hairline_checks::path({{-3, 1.5f}, {9, 1.5f}}), *PixelRect::from_xywh(0, 0, 6, 2)}}) {
    const auto calls = hairline_checks::walk(line, LineCap::Butt, clip);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].clipped);
  }
}

// What the walk hands on is drawn inside such a target, by both line
// procedures, for lines and for curves, which are clipped rather than
// drawn whole.
TEST(HairlineDraw, TargetsOneOrTwoPixelsAcrossShowTheirPart) {
  struct Case {
    const char* what;
    Path path;
    std::uint32_t w, h;
  };
  PathBuilder curve;
  curve.move_to(Point{1.5f, -4});
  curve.cubic_to_pt(Point{1.6f, 6}, Point{1.4f, 12}, Point{1.5f, 30});
  const std::vector<Case> cases = {
      {"vertical line, two columns", hairline_checks::path({{1.5f, 1}, {1.5f, 30}}), 2, 20},
      {"vertical line, one column", hairline_checks::path({{0.5f, -2}, {0.5f, 9}}), 1, 8},
      {"horizontal line, two rows", hairline_checks::path({{-3, 1.5f}, {9, 1.5f}}), 6, 2},
      {"curve, two columns", *std::move(curve).finish(), 2, 20},
  };
  for (const Case& c : cases) {
    for (const hairline::LineProc proc : {&hairline::aliased_lines, &hairline_aa::smooth_lines}) {
      RecordingBlitter b(c.w, c.h);  // fails on any write outside its grid
      hairline::stroke_path_impl(c.path, LineCap::Butt, *PixelRect::from_xywh(0, 0, c.w, c.h), proc, b);
      const std::uint32_t along = c.w > c.h ? c.w : c.h;
      EXPECT_GE(b.nonzero(), static_cast<int>(along) - 1) << c.what;
    }
  }
}

TEST(HairlineCubic, NonFinitePointsDrawNothing) {
  hairline_checks::g_hair_calls.clear();
  RecordingBlitter unused(1, 1);
  const std::array<Point, 4> huge{Point{0, 0}, Point{3e38f, 3e38f}, Point{-3e38f, -3e38f}, Point{1, 1}};
  hairline::cubic_as_polyline(huge, std::nullopt, hairline_checks::record, unused);
  EXPECT_TRUE(hairline_checks::g_hair_calls.empty());
}

TEST(AliasedHairline, OnePixelPerColumnOrRow) {
  RecordingBlitter b(12, 12);
  const std::array<Point, 2> h{Point{1.5f, 2.5f}, Point{6.5f, 2.5f}};
  hairline::aliased_lines(h, *PixelRect::from_xywh(0, 0, 12, 12), b);
  EXPECT_EQ(b.row(2), (std::vector<int>{0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0}));
  EXPECT_EQ(b.nonzero(), 5);

  RecordingBlitter d(12, 12);
  const std::array<Point, 3> v{Point{0.25f, 0.25f}, Point{5.25f, 5.25f}, Point{5.25f, 11.25f}};
  hairline::aliased_lines(v, std::nullopt, d);
  for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(d.at(i, i), 255) << i;
  for (std::uint32_t y = 5; y < 11; ++y) EXPECT_EQ(d.at(5, y), 255) << y;
  EXPECT_EQ(d.nonzero(), 11);

  // A vertical line on the clip's right border stays inside the clip.
  RecordingBlitter e(10, 10);
  const std::array<Point, 2> border{Point{10, 0}, Point{10, 10}};
  hairline::aliased_lines(border, *PixelRect::from_xywh(0, 0, 10, 10), e);
  EXPECT_EQ(e.nonzero(), 0);
}

TEST(AntiHairline, HorizontalAndVerticalPositions) {
  struct Case {
    float y;
    int above, on, below;  // rows 9, 10, 11
  };
  for (const Case c : {Case{10.5f, 0, 255, 0}, Case{10.0f, 127, 128, 0}, Case{10.75f, 0, 191, 64}}) {
    RecordingBlitter b(20, 20);
    const std::array<Point, 2> pts{Point{2, c.y}, Point{8, c.y}};
    hairline_aa::smooth_lines(pts, *PixelRect::from_xywh(0, 0, 20, 20), b);
    for (std::uint32_t x = 2; x < 8; ++x) {
      EXPECT_EQ(b.at(x, 9), c.above) << c.y << " " << x;
      EXPECT_EQ(b.at(x, 10), c.on) << c.y << " " << x;
      EXPECT_EQ(b.at(x, 11), c.below) << c.y << " " << x;
    }
    EXPECT_EQ(b.at(1, 10), 0);
    EXPECT_EQ(b.at(8, 10), 0);

    // The same line turned vertical.
    RecordingBlitter v(20, 20);
    const std::array<Point, 2> vp{Point{c.y, 2}, Point{c.y, 8}};
    hairline_aa::smooth_lines(vp, *PixelRect::from_xywh(0, 0, 20, 20), v);
    for (std::uint32_t y = 2; y < 8; ++y) {
      EXPECT_EQ(v.at(9, y), c.above) << c.y << " " << y;
      EXPECT_EQ(v.at(10, y), c.on) << c.y << " " << y;
      EXPECT_EQ(v.at(11, y), c.below) << c.y << " " << y;
    }
  }

  // Partial end pixels: a line from x = 2.25 to 5.5 at y = 3.5.
  RecordingBlitter p(10, 6);
  const std::array<Point, 2> pts{Point{2.25f, 3.5f}, Point{5.5f, 3.5f}};
  hairline_aa::smooth_lines(pts, std::nullopt, p);
  EXPECT_EQ(p.row(3), (std::vector<int>{0, 0, 191, 255, 255, 127, 0, 0, 0, 0}));
}

TEST(AntiHairline, SlopedLinesShareCoverageBetweenTwoPixels) {
  RecordingBlitter b(40, 40);
  const std::array<Point, 2> pts{Point{2, 5.5f}, Point{32, 15.5f}};
  hairline_aa::smooth_lines(pts, *PixelRect::from_xywh(0, 0, 40, 40), b);
  for (std::uint32_t x = 3; x < 31; ++x) {
    int sum = 0;
    for (std::uint32_t y = 0; y < 40; ++y) sum += b.at(x, y);
    EXPECT_EQ(sum, 255) << x;  // one pixel's worth in every full column
  }
  // Mostly vertical.
  RecordingBlitter v(40, 40);
  const std::array<Point, 2> vp{Point{5.5f, 2}, Point{15.5f, 32}};
  hairline_aa::smooth_lines(vp, std::nullopt, v);
  for (std::uint32_t y = 3; y < 31; ++y) {
    int sum = 0;
    for (std::uint32_t x = 0; x < 40; ++x) sum += v.at(x, y);
    EXPECT_EQ(sum, 255) << y;
  }
}

TEST(AntiHairline, LongLinesAreDrawnInPiecesOf511PixelsAtMost) {
  struct Case {
    float x1;
    std::size_t caps;  // one-pixel rows: the start cap of every piece
  };
  for (const Case c : {Case{510, 1}, Case{600, 2}, Case{1010, 2}, Case{1210, 4}}) {
    hairline_checks::HairRunLog log(1300, 8);
    const std::array<Point, 2> pts{Point{10, 4.5f}, Point{c.x1, 4.5f}};
    hairline_aa::smooth_lines(pts, std::nullopt, log);
    std::size_t singles = 0;
    for (const auto& [x, len] : log.rows) singles += len == 1;
    EXPECT_EQ(singles, c.caps) << c.x1;
    // The pieces join without gaps or overlaps.
    for (std::uint32_t x = 10; x < static_cast<std::uint32_t>(c.x1); ++x) ASSERT_EQ(log.grid.at(x, 4), 255) << x;
    EXPECT_EQ(log.grid.nonzero(), static_cast<int>(c.x1) - 10);
  }
  // The 1000-pixel line is split once, at its middle: pieces of 500.
  hairline_checks::HairRunLog log(1300, 8);
  hairline_aa::do_anti_hairline(10 * 64, 288, 1010 * 64, 288, std::nullopt, log);
  ASSERT_FALSE(log.rows.empty());
  EXPECT_EQ(log.rows[0], (std::pair<std::uint32_t, std::uint32_t>{10, 1}));
  std::vector<std::uint32_t> starts;
  for (const auto& [x, len] : log.rows) {
    if (len == 1) starts.push_back(x);
  }
  EXPECT_EQ(starts, (std::vector<std::uint32_t>{10, 510}));
}

TEST(AntiHairline, CutAtTheClipWithFullStartCoverage) {
  // Starting left of the clip: the first visible pixel is fully covered.
  RecordingBlitter b(20, 20);
  const std::array<Point, 2> pts{Point{0.3f, 10.5f}, Point{15.3f, 10.5f}};
  hairline_aa::smooth_lines(pts, *PixelRect::from_xywh(5, 0, 15, 20), b);
  for (std::uint32_t x = 0; x < 5; ++x) EXPECT_EQ(b.at(x, 10), 0) << x;
  EXPECT_EQ(b.at(5, 10), 255);
  EXPECT_EQ(b.at(14, 10), 255);
  EXPECT_EQ(b.at(15, 10), 75);  // the end pixel keeps its partial coverage
  // Unclipped, the first pixel is partial.
  RecordingBlitter u(20, 20);
  hairline_aa::smooth_lines(pts, std::nullopt, u);
  EXPECT_EQ(u.at(0, 10), 179);

  // A sloped line leaving the clip at the bottom is cut there.
  RecordingBlitter s(12, 12);
  const std::array<Point, 2> sp{Point{1, 1}, Point{30, 25}};
  hairline_aa::smooth_lines(sp, *PixelRect::from_xywh(0, 0, 12, 8), s);
  for (std::uint32_t x = 0; x < 12; ++x) {
    for (std::uint32_t y = 8; y < 12; ++y) EXPECT_EQ(s.at(x, y), 0) << x << "," << y;
  }
  EXPECT_GT(s.nonzero(), 8);
}

TEST(RectClipBlitter, CutsEveryCallToTheRectangle) {
  RecordingBlitter inner(12, 6);
  hairline_aa::RectClipBlitter clip(inner, *PixelRect::from_xywh(3, 1, 5, 3));  // columns 3..7, rows 1..3
  std::array<std::uint8_t, 11> alpha{10, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0};
  std::array<std::uint16_t, 11> runs{4, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0};
  clip.blit_anti_h(1, 2, alpha, runs);  // columns 1..10
  EXPECT_EQ(inner.row(2), (std::vector<int>{0, 0, 0, 10, 10, 20, 20, 20, 0, 0, 0, 0}));
  clip.blit_anti_h(1, 0, alpha, runs);  // row outside
  clip.blit_anti_h(8, 1, alpha, runs);  // starts right of the clip
  EXPECT_EQ(inner.row(0), std::vector<int>(12, 0));
  EXPECT_EQ(inner.row(1), std::vector<int>(12, 0));

  clip.blit_v(4, 0, 6, 30);
  EXPECT_EQ(inner.at(4, 0), 0);
  EXPECT_EQ(inner.at(4, 1), 30);
  EXPECT_EQ(inner.at(4, 3), 30);
  EXPECT_EQ(inner.at(4, 4), 0);
  clip.blit_v(8, 1, 2, 30);  // column outside
  EXPECT_EQ(inner.at(8, 1), 0);

  clip.blit_anti_h2(7, 1, 40, 50);  // the second pixel is outside
  EXPECT_EQ(inner.at(7, 1), 40);
  EXPECT_EQ(inner.at(8, 1), 0);
  clip.blit_anti_v2(5, 3, 60, 70);  // the second row is outside
  EXPECT_EQ(inner.at(5, 3), 60);
  EXPECT_EQ(inner.at(5, 4), 0);
  clip.blit_anti_v2(6, 0, 80, 90);  // the first row is outside
  EXPECT_EQ(inner.at(6, 0), 0);
  EXPECT_EQ(inner.at(6, 1), 90);
}

TEST(HairlineRobustness, HostileLinesAndCurvesStayInsideTheTarget) {
  // Random polylines and curves at every scale through both line
  // procedures and the walker with every cap: no write outside the
  // target (the recording blitter fails on one), no crash or hang.
  std::uint32_t state = 777;
  auto next = [&]() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  auto uniform = [&]() { return static_cast<float>(next()) / 16777216.0f; };
  const float scales[] = {0.3f, 3.0f, 40.0f, 600.0f, 5e4f, 1e7f, 1e20f, 3e37f};
  for (int iter = 0; iter < 300; ++iter) {
    const float scale = scales[next() % 8];
    const std::uint32_t w = 1 + next() % 90, h = 1 + next() % 60;
    auto coord = [&](float c) { return c + (uniform() * 2.0f - 1.0f) * scale; };
    const float cx = uniform() * static_cast<float>(w);
    const float cy = uniform() * static_cast<float>(h);
    PathBuilder pb;
    pb.move_to(coord(cx), coord(cy));
    const int segs = 1 + static_cast<int>(next() % 6);
    for (int s = 0; s < segs; ++s) {
      switch (next() % 4) {
        case 0: pb.line_to(coord(cx), coord(cy)); break;
        case 1: pb.quad_to(coord(cx), coord(cy), coord(cx), coord(cy)); break;
        case 2: pb.cubic_to(coord(cx), coord(cy), coord(cx), coord(cy), coord(cx), coord(cy)); break;
        default: pb.close(); break;
      }
    }
    const std::optional<Path> path = std::move(pb).finish();
    if (!path) continue;
    const PixelRect clip = *PixelRect::from_xywh(0, 0, w, h);
    for (LineCap cap : {LineCap::Butt, LineCap::Round, LineCap::Square}) {
      RecordingBlitter aa(w, h);
      hairline::stroke_path_impl(*path, cap, clip, hairline_aa::smooth_lines, aa);
      RecordingBlitter al(w, h);
      hairline::stroke_path_impl(*path, cap, clip, hairline::aliased_lines, al);
    }
    // Lines straight through the procedures, clipped to a part.
    const std::array<Point, 3> pts{Point{coord(cx), coord(cy)}, Point{coord(cx), coord(cy)},
                                   Point{coord(cx), coord(cy)}};
    const std::uint32_t px = next() % w, py = next() % h;
    const PixelRect part = *PixelRect::from_xywh(px, py, w - px, h - py);
    RecordingBlitter aa(w, h);
    hairline_aa::smooth_lines(pts, part, aa);
    RecordingBlitter al(w, h);
    hairline::aliased_lines(pts, part, al);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        if (x < px || y < py) {
          ASSERT_EQ(aa.at(x, y), 0) << iter;
          ASSERT_EQ(al.at(x, y), 0) << iter;
        }
      }
    }
  }
}
