// The stroking and pixmap drawing operations: outlined strokes with their
// caps, joins and dashes, hairlines (width 0 and thin anti-aliased
// strokes), tiling of large targets, draw_pixmap, the cutting of strokes
// that run far beyond the target, and a picture of stroked stars written
// to the test output folder.

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "pixmill/mask.h"
#include "pixmill/painter.h"
#include "pixmill/pixmap.h"
#include "pixmill/scan_test_util.h"
#include "pixmill/stroke_clip.h"
#include "pixmill_path/dash.h"
#include "pixmill_path/path.h"
#include "pixmill_path/path_builder.h"
#include "pixmill_path/stroker.h"

using vorn_pixmill::BlendMode;
using vorn_pixmill::Color;
using vorn_pixmill::FillRule;
using vorn_pixmill::FilterQuality;
using vorn_pixmill::Mask;
using vorn_pixmill::Paint;
using vorn_pixmill::Pixmap;
using vorn_pixmill::PixmapPaint;
using vorn_pixmill_path::LineCap;
using vorn_pixmill_path::LineJoin;
using vorn_pixmill_path::Path;
using vorn_pixmill_path::PathBuilder;
using vorn_pixmill_path::PathStroker;
using vorn_pixmill_path::Point;
using vorn_pixmill_path::Rect;
using vorn_pixmill_path::Stroke;
using vorn_pixmill_path::StrokeDash;
using vorn_pixmill_path::Transform;
using vorn_test::polygon;
using vorn_test::WarningCapture;

namespace {

const Transform kStrokeIdentity = Transform::identity();

Paint stroke_black(bool anti_alias = true) {
  Paint p;
  p.set_color_rgba8(0, 0, 0, 255);
  p.anti_alias = anti_alias;
  return p;
}

Stroke stroke_of(float width, LineCap cap = LineCap::Butt, LineJoin join = LineJoin::Miter, float miter = 4.0f) {
  Stroke s;
  s.width = width;
  s.line_cap = cap;
  s.line_join = join;
  s.miter_limit = miter;
  return s;
}

Path stroke_line(float x0, float y0, float x1, float y1) { return polygon({{x0, y0}, {x1, y1}}, false); }

int stroke_alpha(const Pixmap& p, std::uint32_t x, std::uint32_t y) { return p.pixel(x, y).a; }

bool stroke_blank(const Pixmap& p) {
  for (std::uint8_t b : p.data())
    if (b != 0) return false;
  return true;
}

// The drawing of the stroke the plain way: the whole path outlined and
// the outline filled.
Pixmap stroke_reference(const Path& path, const Paint& paint, const Stroke& stroke, const Transform& ts,
                        std::uint32_t w, std::uint32_t h) {
  auto p = *Pixmap::make(w, h);
  const std::optional<Path> outline = path.stroke(stroke, PathStroker::compute_resolution_scale(ts));
  if (outline) p.fill_path(*outline, paint, FillRule::Winding, ts, std::nullopt);
  return p;
}

int stroke_max_difference(const Pixmap& a, const Pixmap& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a.data().size(); ++i) worst = std::max(worst, std::abs(a.data()[i] - b.data()[i]));
  return worst;
}

// Runs of covered pixels (alpha above half) along row y.
int stroke_runs(const Pixmap& p, std::uint32_t y) {
  int runs = 0;
  bool in = false;
  for (std::uint32_t x = 0; x < p.width(); ++x) {
    const bool on = p.pixel(x, y).a > 128;
    if (on && !in) ++runs;
    in = on;
  }
  return runs;
}

}  // namespace

TEST(StrokePath, CapsOnALine) {
  struct Probe {
    std::uint32_t x, y;
    int alpha;
  };
  struct Case {
    LineCap cap;
    std::vector<Probe> probes;
  };
  const std::vector<Case> cases = {
      {LineCap::Butt, {{10, 20, 255}, {9, 20, 0}, {49, 20, 255}, {50, 20, 0}, {30, 15, 255}, {30, 24, 255},
                       {30, 14, 0}, {30, 25, 0}}},
      {LineCap::Square, {{5, 20, 255}, {4, 20, 0}, {54, 20, 255}, {55, 20, 0}, {5, 15, 255}, {54, 24, 255}}},
      {LineCap::Round, {{6, 20, 255}, {4, 20, 0}, {53, 20, 255}, {55, 20, 0}, {5, 15, 0}, {54, 24, 0}}},
  };
  for (const Case& c : cases) {
    auto p = *Pixmap::make(70, 40);
    p.stroke_path(stroke_line(10, 20, 50, 20), stroke_black(), stroke_of(10, c.cap), kStrokeIdentity, std::nullopt);
    for (const Probe& pr : c.probes) {
      EXPECT_EQ(stroke_alpha(p, pr.x, pr.y), pr.alpha)
          << "cap " << static_cast<int>(c.cap) << " at " << pr.x << "," << pr.y;
    }
  }
}

TEST(StrokePath, CurvesAndCuspsAreOutlined) {
  // A quadratic arc: the curve's middle is covered, its chord is not.
  PathBuilder q;
  q.move_to(10, 50);
  q.quad_to(50, 10, 90, 50);
  auto p = *Pixmap::make(100, 60);
  p.stroke_path(*std::move(q).finish(), stroke_black(), stroke_of(6), kStrokeIdentity, std::nullopt);
  EXPECT_EQ(stroke_alpha(p, 50, 29), 255);
  EXPECT_EQ(stroke_alpha(p, 50, 45), 0);
  EXPECT_EQ(stroke_alpha(p, 50, 25), 0);

  // A cubic with a cusp at (50, 70): the stroke holds the disc of half the
  // width around it, beyond the cusp's tip too.
  PathBuilder c;
  c.move_to(10, 10);
  c.cubic_to(90, 90, 10, 90, 90, 10);
  auto cusp = *Pixmap::make(100, 100);
  cusp.stroke_path(*std::move(c).finish(), stroke_black(), stroke_of(16), kStrokeIdentity, std::nullopt);
  for (int k = 0; k < 8; ++k) {
    const double a = k * M_PI / 4;
    const auto x = static_cast<std::uint32_t>(std::floor(50 + 5.5 * std::cos(a)));
    const auto y = static_cast<std::uint32_t>(std::floor(70 + 5.5 * std::sin(a)));
    EXPECT_EQ(stroke_alpha(cusp, x, y), 255) << "direction " << k;
  }
  EXPECT_EQ(stroke_alpha(cusp, 50, 80), 0);
}

TEST(StrokePath, MiterLimitOfOneOrLessIsABevel) {
  const Path v = polygon({{10, 60}, {50, 20}, {90, 60}}, false);
  const Pixmap bevel =
      stroke_reference(v, stroke_black(), stroke_of(10, LineCap::Butt, LineJoin::Bevel), kStrokeIdentity, 100, 80);
  for (float limit : {1.0f, 0.5f, 0.0f}) {
    auto p = *Pixmap::make(100, 80);
    p.stroke_path(v, stroke_black(), stroke_of(10, LineCap::Butt, LineJoin::Miter, limit), kStrokeIdentity,
                  std::nullopt);
    EXPECT_EQ(stroke_max_difference(p, bevel), 0) << limit;
  }
  // A limit of 4 keeps the miter's tip (the right angle needs only √2).
  auto miter = *Pixmap::make(100, 80);
  miter.stroke_path(v, stroke_black(), stroke_of(10), kStrokeIdentity, std::nullopt);
  EXPECT_EQ(stroke_alpha(miter, 50, 14), 255);
  EXPECT_EQ(stroke_alpha(bevel, 50, 14), 0);
}

TEST(StrokePath, DashesFollowTheirPhase) {
  // A 100-unit line with [10, 10]: five dashes.
  auto p = *Pixmap::make(130, 20);
  Stroke s = stroke_of(4);
  s.dash = StrokeDash::make({10, 10}, 0);
  p.stroke_path(stroke_line(10, 10, 110, 10), stroke_black(), s, kStrokeIdentity, std::nullopt);
  EXPECT_EQ(stroke_runs(p, 10), 5);
  EXPECT_EQ(stroke_alpha(p, 15, 10), 255);
  EXPECT_EQ(stroke_alpha(p, 25, 10), 0);
  // A phase of 5 shifts them: the first is half a dash.
  auto shifted = *Pixmap::make(130, 20);
  s.dash = StrokeDash::make({10, 10}, 5);
  shifted.stroke_path(stroke_line(10, 10, 110, 10), stroke_black(), s, kStrokeIdentity, std::nullopt);
  EXPECT_EQ(stroke_alpha(shifted, 12, 10), 255);
  EXPECT_EQ(stroke_alpha(shifted, 17, 10), 0);
  EXPECT_EQ(stroke_runs(shifted, 10), 6);

  // A closed rectangle whose last dash runs over the start: the two parts
  // are one dash, joined (mitred) at the start corner.
  auto rect = *Pixmap::make(100, 100);
  Stroke rs = stroke_of(6);
  rs.dash = StrokeDash::make({30, 10}, 10);
  rect.stroke_path(polygon({{20, 20}, {80, 20}, {80, 80}, {20, 80}}), stroke_black(), rs, kStrokeIdentity,
                   std::nullopt);
  EXPECT_EQ(stroke_alpha(rect, 18, 18), 255) << "the corner is joined";
  EXPECT_EQ(stroke_alpha(rect, 82, 18), 0) << "the dash ends before the next corner";
  EXPECT_EQ(stroke_alpha(rect, 35, 20), 255);

  // More than a million dashes: nothing, with a warning.
  WarningCapture warnings;
  auto many = *Pixmap::make(20, 10);
  Stroke ms = stroke_of(2);
  ms.dash = StrokeDash::make({1, 1}, 0);
  many.stroke_path(stroke_line(0, 5, 1e7f, 5), stroke_black(), ms, kStrokeIdentity, std::nullopt);
  EXPECT_TRUE(stroke_blank(many));
  EXPECT_EQ(warnings.warnings, (std::vector<std::string>{"vorn_pixmill::painter: path dashing failed"}));
}

TEST(StrokePath, HairlinesForZeroAndThinWidths) {
  // Width 0: a hairline at full coverage, anti-aliased or not.
  auto aa = *Pixmap::make(20, 10);
  aa.stroke_path(stroke_line(2, 5.5f, 18, 5.5f), stroke_black(), stroke_of(0), kStrokeIdentity, std::nullopt);
  EXPECT_EQ(stroke_alpha(aa, 10, 5), 255);
  EXPECT_EQ(stroke_alpha(aa, 10, 4), 0);
  auto aliased = *Pixmap::make(20, 10);
  aliased.stroke_path(stroke_line(2, 5, 18, 5), stroke_black(false), stroke_of(0), kStrokeIdentity, std::nullopt);
  EXPECT_EQ(stroke_alpha(aliased, 10, 5), 255);
  EXPECT_EQ(stroke_alpha(aliased, 10, 4), 0);

  struct Case {
    const char* what;
    float width;
    Transform ts;
    BlendMode mode;
    int alpha;  // on row 5 under the line at y = 5.5
  };
  const Case cases[] = {
      {"half width, source-over", 0.5f, kStrokeIdentity, BlendMode::SourceOver, 127},
      {"half width, multiply", 0.5f, kStrokeIdentity, BlendMode::Multiply, 255},
      {"width 2 scaled by a quarter", 2.0f, Transform::from_scale(0.25f, 0.25f), BlendMode::SourceOver, 127},
      {"width 1", 1.0f, kStrokeIdentity, BlendMode::SourceOver, 255},
      {"width 0.25", 0.25f, kStrokeIdentity, BlendMode::SourceOver, 63},
  };
  for (const Case& c : cases) {
    auto p = *Pixmap::make(20, 10);
    Paint paint = stroke_black();
    paint.blend_mode = c.mode;
    const float k = 1.0f / c.ts.scale_x;
    p.stroke_path(stroke_line(2 * k, 5.5f * k, 18 * k, 5.5f * k), paint, stroke_of(c.width), c.ts, std::nullopt);
    EXPECT_EQ(stroke_alpha(p, 10, 5), c.alpha) << c.what;
    EXPECT_EQ(stroke_alpha(p, 10, 4), 0) << c.what;
    EXPECT_EQ(stroke_alpha(p, 10, 6), 0) << c.what;
  }

  // Anti-aliasing off: the thin stroke is outlined and filled, so a line on
  // a pixel border (covering no pixel centre) leaves nothing, where the
  // hairline of width 0 draws a row.
  auto outlined = *Pixmap::make(20, 10);
  outlined.stroke_path(stroke_line(2, 5, 18, 5), stroke_black(false), stroke_of(0.5f), kStrokeIdentity, std::nullopt);
  EXPECT_TRUE(stroke_blank(outlined));
  auto centred = *Pixmap::make(20, 10);
  centred.stroke_path(stroke_line(2, 5.5f, 18, 5.5f), stroke_black(false), stroke_of(0.5f), kStrokeIdentity,
                      std::nullopt);
  EXPECT_EQ(stroke_alpha(centred, 10, 5), 255);
}

TEST(StrokePath, RefusalsAndDegenerateLines) {
  WarningCapture warnings;
  auto p = *Pixmap::make(20, 20);
  p.stroke_path(stroke_line(2, 5, 18, 5), stroke_black(), stroke_of(-1), kStrokeIdentity, std::nullopt);
  EXPECT_TRUE(stroke_blank(p));
  ASSERT_EQ(warnings.warnings.size(), 1u);
  EXPECT_EQ(warnings.warnings[0], "vorn_pixmill::painter: negative stroke width isn't allowed");

  // A vertical line is stroked although it cannot be filled.
  warnings.warnings.clear();
  p.stroke_path(stroke_line(10, 2, 10, 18), stroke_black(), stroke_of(2), kStrokeIdentity, std::nullopt);
  EXPECT_EQ(stroke_alpha(p, 9, 10), 255);
  EXPECT_EQ(stroke_alpha(p, 10, 10), 255);
  EXPECT_EQ(stroke_alpha(p, 11, 10), 0);
  EXPECT_TRUE(warnings.warnings.empty());
  auto f = *Pixmap::make(20, 20);
  f.fill_path(stroke_line(10, 2, 10, 18), stroke_black(), FillRule::Winding, kStrokeIdentity, std::nullopt);
  EXPECT_TRUE(stroke_blank(f));

  // A width that is not finite cannot be outlined.
  warnings.warnings.clear();
  p.stroke_path(stroke_line(2, 5, 18, 5), stroke_black(), stroke_of(std::numeric_limits<float>::quiet_NaN()),
                kStrokeIdentity, std::nullopt);
  EXPECT_EQ(warnings.warnings, (std::vector<std::string>{"vorn_pixmill::painter: path stroking failed"}));
  // A transform that sends the hairline beyond f32.
  warnings.warnings.clear();
  p.stroke_path(stroke_line(-1e30f, 5, 1e30f, 5), stroke_black(), stroke_of(0), Transform{1e10f, 0, 0, 1, 0, 0},
                std::nullopt);
  EXPECT_EQ(warnings.warnings, (std::vector<std::string>{"vorn_pixmill::painter: path transformation failed"}));
}

TEST(StrokePath, ThroughAClipMaskAndOnLargeTargets) {
  auto mask = *Mask::make(20, 10);
  for (std::uint32_t x = 10; x < 20; ++x)
    for (std::uint32_t y = 0; y < 10; ++y) mask.data_mut()[y * 20 + x] = 255;
  auto p = *Pixmap::make(20, 10);
  p.stroke_path(stroke_line(2, 5.5f, 18, 5.5f), stroke_black(), stroke_of(0), kStrokeIdentity, mask.as_ref());
  EXPECT_EQ(stroke_alpha(p, 5, 5), 0);
  EXPECT_EQ(stroke_alpha(p, 15, 5), 255);
  auto q = *Pixmap::make(20, 10);
  q.stroke_path(stroke_line(2, 5, 18, 5), stroke_black(), stroke_of(4), kStrokeIdentity, mask.as_ref());
  EXPECT_EQ(stroke_alpha(q, 5, 5), 0);
  EXPECT_EQ(stroke_alpha(q, 15, 5), 255);

  // Wider than a tile: hairlines and outlines crossing the tile border at
  // 8191 are drawn in both tiles, also under a transform.
  auto wide = *Pixmap::make(9000, 12);
  wide.stroke_path(stroke_line(8000, 3.5f, 8400, 3.5f), stroke_black(), stroke_of(0), kStrokeIdentity, std::nullopt);
  wide.stroke_path(stroke_line(4000, 4.25f, 4200, 4.25f), stroke_black(), stroke_of(0), Transform::from_scale(2, 2),
                   std::nullopt);
  wide.stroke_path(stroke_line(8100, 10, 8300, 10), stroke_black(), stroke_of(2), kStrokeIdentity, std::nullopt);
  for (std::uint32_t x : {8000u, 8190u, 8191u, 8399u}) EXPECT_EQ(stroke_alpha(wide, x, 3), 255) << x;
  EXPECT_EQ(stroke_alpha(wide, 8400, 3), 0);
  for (std::uint32_t x : {8190u, 8191u, 8300u}) EXPECT_EQ(stroke_alpha(wide, x, 8), 255) << x;
  for (std::uint32_t x : {8100u, 8190u, 8191u, 8299u}) {
    EXPECT_EQ(stroke_alpha(wide, x, 9), 255) << x;
    EXPECT_EQ(stroke_alpha(wide, x, 10), 255) << x;
  }
  EXPECT_EQ(stroke_alpha(wide, 8191, 11), 0);
}

// Targets on threads of their own, started together, draw one stroke
// through one shared outline: each, whether it made the outline or waited
// for it, gets the pixels of the stroke drawn alone.
TEST(StrokePath, ASharedOutlineServesTargetsOnManyThreadsAtOnce) {
  const Path path = polygon({{4, 6}, {60, 20}, {10, 44}, {58, 58}}, false);
  const Stroke stroke = stroke_of(3.5f, LineCap::Round, LineJoin::Round);
  const Pixmap alone = stroke_reference(path, stroke_black(), stroke, kStrokeIdentity, 64, 64);
  constexpr std::uint32_t kTargets = 8;
  vorn_pixmill::SharedStrokeOutline shared;
  shared.set_users(kTargets);
  std::vector<Pixmap> drawn;
  for (std::uint32_t i = 0; i < kTargets; ++i) drawn.push_back(*Pixmap::make(64, 64));
  std::latch start(kTargets);
  std::vector<std::thread> threads;
  for (std::uint32_t i = 0; i < kTargets; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      vorn_pixmill::painter::stroke_path_shared(drawn[i].as_mut(), path, stroke_black(), stroke, kStrokeIdentity,
                                                std::nullopt, shared);
    });
  }
  for (std::thread& t : threads) t.join();
  for (std::uint32_t i = 0; i < kTargets; ++i) {
    EXPECT_EQ(stroke_max_difference(drawn[i], alone), 0) << i;
  }
  EXPECT_FALSE(stroke_blank(alone));
}

TEST(StrokeHairline, DrawsInTheTargetsPixels) {
  auto p = *Pixmap::make(10, 10);
  vorn_pixmill::PixmapMut::stroke_hairline(stroke_line(1, 2.5f, 9, 2.5f), stroke_black(), LineCap::Butt,
                                           std::nullopt, p.as_mut());
  EXPECT_EQ(stroke_alpha(p, 1, 2), 255);
  EXPECT_EQ(stroke_alpha(p, 8, 2), 255);
  EXPECT_EQ(stroke_alpha(p, 9, 2), 0);
  // Square caps reach half a pixel further on both sides.
  auto sq = *Pixmap::make(10, 10);
  vorn_pixmill::PixmapMut::stroke_hairline(stroke_line(2, 2.5f, 8, 2.5f), stroke_black(), LineCap::Square,
                                           std::nullopt, sq.as_mut());
  EXPECT_EQ(stroke_alpha(sq, 1, 2), 127);
  EXPECT_EQ(stroke_alpha(sq, 8, 2), 127);
}

TEST(DrawPixmap, PlacesTheSourceAndClampsOpacity) {
  auto src = *Pixmap::make(4, 3);
  src.fill(Color::from_rgba8(255, 0, 0, 255));
  struct Case {
    float opacity;
    int alpha;
  };
  for (const Case c : {Case{1.0f, 255}, Case{2.0f, 255}, Case{0.5f, 128}, Case{-1.0f, 0},
                       Case{std::numeric_limits<float>::quiet_NaN(), 0},
                       Case{std::numeric_limits<float>::infinity(), 0}}) {
    auto dst = *Pixmap::make(10, 10);
    dst.draw_pixmap(3, 2, src.as_ref(), PixmapPaint{c.opacity, BlendMode::SourceOver, FilterQuality::Nearest},
                    kStrokeIdentity, std::nullopt);
    EXPECT_EQ(dst.pixel(3, 2).a, c.alpha) << c.opacity;
    EXPECT_EQ(dst.pixel(6, 4).a, c.alpha) << c.opacity;
    EXPECT_EQ(dst.pixel(3, 2).r, c.alpha) << c.opacity;
    EXPECT_EQ(dst.pixel(2, 2).a, 0);
    EXPECT_EQ(dst.pixel(7, 2).a, 0);
    EXPECT_EQ(dst.pixel(3, 5).a, 0);
  }

  // Under a transform (scaled by 2, offset in source pixels) and a blend mode.
  auto dst = *Pixmap::make(20, 20);
  dst.fill(Color::from_rgba8(0, 0, 255, 255));
  dst.draw_pixmap(1, 1, src.as_ref(), PixmapPaint{1.0f, BlendMode::Source, FilterQuality::Bilinear},
                  Transform::from_scale(2, 2), std::nullopt);
  EXPECT_EQ(dst.pixel(1, 1).b, 255);
  EXPECT_EQ(dst.pixel(3, 3).r, 255);
  EXPECT_EQ(dst.pixel(9, 7).r, 255);
  EXPECT_EQ(dst.pixel(10, 8).b, 255);
  // A negative position draws the part that lands in the target, and no
  // more.
  auto neg = *Pixmap::make(5, 5);
  neg.draw_pixmap(-2, -1, src.as_ref(), PixmapPaint{}, kStrokeIdentity, std::nullopt);
  EXPECT_EQ(neg.pixel(0, 0).a, 255);
  EXPECT_EQ(neg.pixel(1, 1).a, 255);
  EXPECT_EQ(neg.pixel(2, 0).a, 0);
  EXPECT_EQ(neg.pixel(0, 2).a, 0);
}

// A pixmap put down whole pixels away by source-over without clip mask is
// blended straight; the bytes must be the pattern pipeline's, for any
// opacity, over any destination and source bytes (premultiplied or not,
// clear source pixels included), wherever the source lands.
TEST(DrawPixmap, WholePixelSourceOverMatchesThePatternPipelineByteForByte) {
  constexpr std::uint32_t kW = 23, kH = 17;
  auto arbitrary = [](std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    Pixmap p = *Pixmap::make(w, h);
    std::uint32_t v = seed;
    for (std::uint8_t& b : p.data_mut()) {
      v = v * 1103515245u + 12345u;
      b = static_cast<std::uint8_t>(v >> 16);
    }
    // Runs of clear pixels, which the direct blend passes over.
    for (std::uint32_t i = 0; i < w * h; i += 5) std::fill_n(p.data_mut().begin() + i * 4, 4, 0);
    return p;
  };
  auto bytes = [](const Pixmap& p) { return std::vector<std::uint8_t>(p.data().begin(), p.data().end()); };
  // A source with every other pixel opaque, whose pixels at full opacity
  // come out as they are.
  const Pixmap source = [&] {
    Pixmap p = arbitrary(9, 7, 3);
    for (std::uint32_t i = 1; i < 9 * 7; i += 2) p.data_mut()[i * 4 + 3] = 255;
    return p;
  }();
  const Pixmap before = arbitrary(kW, kH, 11);
  struct Case {
    std::int32_t x, y;
    float opacity;
  };
  const Case cases[] = {{3, 2, 1.0f},   {0, 0, 0.5f},    {-4, -3, 1.0f}, {18, 12, 0.3f},
                        {-8, 10, 0.77f}, {20, -6, 1.0f}, {5, 5, 0.02f},  {40, 2, 1.0f}};
  for (const Case& c : cases) {
    Pixmap direct = before;
    Pixmap piped = before;
    direct.draw_pixmap(c.x, c.y, source.as_ref(), PixmapPaint{c.opacity, BlendMode::SourceOver, FilterQuality::Bicubic},
                       kStrokeIdentity, std::nullopt);
    // What draw_pixmap draws through the pipeline: a rectangle filled with
    // the source as a pattern.
    Paint pattern;
    pattern.shader = vorn_pixmill::Shader::Pattern{source.as_ref(),
                                                   Transform::from_translate(static_cast<float>(c.x),
                                                                             static_cast<float>(c.y)),
                                                   c.opacity, FilterQuality::Nearest, vorn_pixmill::SpreadMode::Pad};
    pattern.anti_alias = false;
    const auto rect = Rect::from_xywh(static_cast<float>(c.x), static_cast<float>(c.y), 9.0f, 7.0f)
                          ->intersect(*Rect::from_xywh(0, 0, kW, kH));
    if (rect) piped.fill_rect(*rect, pattern, kStrokeIdentity, std::nullopt);
    EXPECT_EQ(bytes(direct), bytes(piped)) << c.x << "," << c.y << " at " << c.opacity;
    // The source did change the pixels it covers.
    if (rect) {
      EXPECT_NE(bytes(direct), bytes(before)) << c.x << "," << c.y;
    }
  }
}

TEST(StrokeCut, KeepsWholeContoursAndCutsTheRest) {
  const Transform id = kStrokeIdentity;
  const Rect box = *Rect::from_ltrb(0, 0, 100, 100);
  // Wholly inside: the same path.
  const Path inside = polygon({{10, 10}, {90, 10}, {50, 80}});
  EXPECT_EQ(vorn_pixmill::stroke_clip::cut_to_rect(inside, id, box), inside);
  // Wholly outside: nothing.
  EXPECT_FALSE(vorn_pixmill::stroke_clip::cut_to_rect(polygon({{200, 10}, {300, 10}, {250, 80}}), id, box));

  // An open polyline leaving and re-entering: two pieces, cut on the border.
  const std::optional<Path> open =
      vorn_pixmill::stroke_clip::cut_to_rect(polygon({{10, 50}, {200, 50}, {200, 70}, {50, 70}}, false), id, box);
  ASSERT_TRUE(open);
  const std::vector<Point> open_pts(open->points().begin(), open->points().end());
  EXPECT_EQ(open_pts, (std::vector<Point>{{10, 50}, {100, 50}, {100, 70}, {50, 70}}));
  EXPECT_EQ(open->verbs().size(), 4u);

  // A closed contour cut once: the pieces on both sides of its start are
  // one open contour through the start.
  const std::optional<Path> closed =
      vorn_pixmill::stroke_clip::cut_to_rect(polygon({{50, 50}, {200, 50}, {200, 90}, {20, 90}}), id, box);
  ASSERT_TRUE(closed);
  const std::vector<Point> closed_pts(closed->points().begin(), closed->points().end());
  EXPECT_EQ(closed_pts, (std::vector<Point>{{100, 90}, {20, 90}, {50, 50}, {100, 50}}));

  // Under a transform the test is made in device space; kept points stay
  // in user space.
  const std::optional<Path> mapped = vorn_pixmill::stroke_clip::cut_to_rect(
      polygon({{5, 25}, {100, 25}}, false), Transform::from_scale(2, 2), box);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->points()[0], (Point{5, 25}));
  EXPECT_EQ(mapped->points()[1], (Point{50, 25}));

  // Curves are split where they cross the border, in order.
  PathBuilder pb;
  pb.move_to(50, 50);
  pb.cubic_to(250, -100, 250, 200, 50, 60);
  pb.quad_to(-100, 60, 40, 20);
  const std::optional<Path> curves = vorn_pixmill::stroke_clip::cut_to_rect(*std::move(pb).finish(), id, box);
  ASSERT_TRUE(curves);
  const auto contours = curves->verbs();
  // move cubic | move cubic quad (the cubic's end joins the quadratic's
  // start inside) | ... each piece starting on or inside the border.
  std::size_t moves = 0;
  for (auto v : contours) moves += v == vorn_pixmill_path::PathVerb::Move;
  EXPECT_GE(moves, 2u);
  for (const Point& pt : curves->points()) {
    EXPECT_GE(pt.x, -60.0f);  // control points may lie outside, ends do not
  }
  for (std::size_t i = 0, pi = 0; i < contours.size(); ++i) {
    if (contours[i] == vorn_pixmill_path::PathVerb::Move) {
      const Point s = curves->points()[pi];
      EXPECT_TRUE(s.x >= -1e-3f && s.x <= 100.001f && s.y >= -1e-3f && s.y <= 100.001f) << s.x << "," << s.y;
    }
    pi += vorn_pixmill_path::points_of(contours[i]);
  }
}

TEST(StrokeCut, FarStrokesAreCutWithoutChangingTheirPixels) {
  // Lines: the same pixels as outlining the whole path.
  const Path far = polygon({{20, 20}, {80, 20}, {1e6f, 50}, {80, 80}, {20, 80}});
  for (LineJoin join : {LineJoin::Miter, LineJoin::Round, LineJoin::Bevel}) {
    const Stroke s = stroke_of(6, LineCap::Square, join);
    auto p = *Pixmap::make(100, 100);
    p.stroke_path(far, stroke_black(), s, kStrokeIdentity, std::nullopt);
    EXPECT_EQ(stroke_max_difference(p, stroke_reference(far, stroke_black(), s, kStrokeIdentity, 100, 100)), 0)
        << static_cast<int>(join);
  }
  // A curve bulging far out: cut pieces are fitted on their own, within the
  // outline's tolerance.
  PathBuilder pb;
  pb.move_to(10, 30);
  pb.cubic_to(1e5f, 30, 1e5f, 70, 10, 70);
  const Path bulge = *std::move(pb).finish();
  const Stroke s = stroke_of(8, LineCap::Round, LineJoin::Round);
  auto p = *Pixmap::make(100, 100);
  p.stroke_path(bulge, stroke_black(), s, Transform::from_translate(0.3f, 0.1f), std::nullopt);
  const Pixmap ref = stroke_reference(bulge, stroke_black(), s, Transform::from_translate(0.3f, 0.1f), 100, 100);
  EXPECT_LE(stroke_max_difference(p, ref), 1);
  EXPECT_EQ(p.pixel(50, 30).a, 255);
  EXPECT_EQ(p.pixel(50, 50).a, 0);

  // A cubic spanning 10^8 pixels across a small target is outlined only
  // near it (outlining it whole takes seconds and millions of verbs).
  PathBuilder huge;
  huge.move_to(-1e8f, 50);
  huge.cubic_to(-3e7f, 50, 3e7f, 50, 1e8f, 50);
  auto h = *Pixmap::make(100, 100);
  h.stroke_path(*std::move(huge).finish(), stroke_black(), stroke_of(10, LineCap::Round, LineJoin::Round),
                kStrokeIdentity, std::nullopt);
  for (std::uint32_t x : {0u, 50u, 99u}) {
    EXPECT_EQ(h.pixel(x, 44).a, 0) << x;
    EXPECT_EQ(h.pixel(x, 45).a, 255) << x;
    EXPECT_EQ(h.pixel(x, 54).a, 255) << x;
    EXPECT_EQ(h.pixel(x, 55).a, 0) << x;
  }

  // Strokes that cannot reach the target draw nothing and do no work (the
  // dash here would otherwise fail with a warning).
  WarningCapture warnings;
  auto miss = *Pixmap::make(50, 50);
  Stroke dashed = stroke_of(4);
  dashed.dash = StrokeDash::make({1, 1}, 0);
  miss.stroke_path(stroke_line(0, 100, 1e7f, 100), stroke_black(), dashed, kStrokeIdentity, std::nullopt);
  miss.stroke_path(stroke_line(-500, 20, -13, 20), stroke_black(), stroke_of(4), kStrokeIdentity, std::nullopt);
  EXPECT_TRUE(stroke_blank(miss));
  EXPECT_TRUE(warnings.warnings.empty());
  // Just within reach: a square cap's corner.
  miss.stroke_path(stroke_line(-500, 20, -1, 20), stroke_black(), stroke_of(4, LineCap::Square), kStrokeIdentity,
                   std::nullopt);
  EXPECT_EQ(miss.pixel(0, 20).a, 255);
}

namespace {

// Writes an RGBA image with libpng; false when the file cannot be written.
bool stroke_write_png(const char* file, const Pixmap& pixmap) {
  std::FILE* f = std::fopen(file, "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, pixmap.width(), pixmap.height(), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < pixmap.height(); ++y) {
    png_write_row(png, pixmap.data().data() + std::size_t{y} * pixmap.width() * 4);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

std::vector<std::uint8_t> stroke_read_png(const char* file, std::uint32_t& w, std::uint32_t& h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file)) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> out(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) return {};
  w = image.width;
  h = image.height;
  return out;
}

std::filesystem::path stroke_output_dir() {
  const char* env = std::getenv("VORN_TEST_OUTPUT");
  return env && *env ? std::filesystem::path(env) : std::filesystem::path(VORN_TEST_OUTPUT_DIR);
}

}  // namespace

TEST(StrokePicture, StarsWithEveryJoin) {
  // Five five-pointed stars, 12 pixels wide, over white: miter (limit 4,
  // which keeps the tips), miter with limit 2 (which turns them into
  // bevels), miter-clip with limit 2 (tips cut at twice the half width),
  // round and bevel.
  struct StarJoin {
    LineJoin join;
    float limit;
    bool at4, at10, at14;  // covered 4, 10 and 14 pixels above the top tip
  };
  const StarJoin joins[] = {
      {LineJoin::Miter, 4, true, true, true},      {LineJoin::Miter, 2, false, false, false},
      {LineJoin::MiterClip, 2, true, true, false}, {LineJoin::Round, 4, true, false, false},
      {LineJoin::Bevel, 4, false, false, false},
  };
  auto pic = *Pixmap::make(1000, 210);
  pic.fill(Color::from_rgba8(255, 255, 255, 255));
  Paint ink;
  ink.set_color_rgba8(30, 60, 170, 255);
  for (int k = 0; k < 5; ++k) {
    const double cx = 100.5 + 200.0 * k, cy = 110.5;
    PathBuilder pb;
    for (int i = 0; i < 10; ++i) {
      const double a = -M_PI / 2 + i * M_PI / 5;
      const double r = i % 2 == 0 ? 80.0 : 32.0;
      const auto x = static_cast<float>(cx + r * std::cos(a));
      const auto y = static_cast<float>(cy + r * std::sin(a));
      if (i == 0) {
        pb.move_to(x, y);
      } else {
        pb.line_to(x, y);
      }
    }
    pb.close();
    pic.stroke_path(*std::move(pb).finish(), ink, stroke_of(12, LineCap::Butt, joins[k].join, joins[k].limit),
                    kStrokeIdentity, std::nullopt);
  }

  const std::filesystem::path dir = stroke_output_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::string file = (dir / "stroke_stars.png").string();
  ASSERT_TRUE(stroke_write_png(file.c_str(), pic)) << file;
  std::uint32_t w = 0, h = 0;
  const std::vector<std::uint8_t> px = stroke_read_png(file.c_str(), w, h);
  ASSERT_EQ(w, 1000u);
  ASSERT_EQ(h, 210u);
  auto at = [&](std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * w + x) * 4;
    return std::vector<int>{px[i], px[i + 1], px[i + 2], px[i + 3]};
  };
  const std::vector<int> inked{30, 60, 170, 255}, white{255, 255, 255, 255};
  EXPECT_EQ(at(0, 0), white);
  for (std::uint32_t k = 0; k < 5; ++k) {
    const std::uint32_t cx = 100 + 200 * k;
    EXPECT_EQ(at(cx, 110), white) << k << ": inside the star";
    EXPECT_EQ(at(cx + 9, 57), inked) << k << ": middle of an edge";
    EXPECT_EQ(at(cx, 30), inked) << k << ": the tip itself";
    EXPECT_EQ(at(cx, 26), joins[k].at4 ? inked : white) << k;
    EXPECT_EQ(at(cx, 20), joins[k].at10 ? inked : white) << k;
    EXPECT_EQ(at(cx, 16), joins[k].at14 ? inked : white) << k;
  }
}

TEST(StrokeRobustness, HostileStrokesDrawInsideTheTargetOrNothing) {
  // Random paths, widths, joins, caps, dashes, transforms and targets,
  // huge and non-finite values included: no crash, hang or out-of-range
  // write (the sanitizers check the arithmetic and the pixel accesses).
  std::uint32_t state = 4242;
  auto next = [&]() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  auto uniform = [&]() { return static_cast<float>(next()) / 16777216.0f; };
  const float scales[] = {0.2f, 5.0f, 80.0f, 3e3f, 1e6f, 1e12f, 1e30f, 3e37f};
  // Huge widths make the stroker fit offset curves of that radius (up to
  // hundreds of thousands of pieces): 1e5 stands for them here.
  const float widths[] = {0.0f, 0.3f, 1.0f, 4.0f, 40.0f, 1e5f, std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN()};
  // The stroker's work grows with the device radius of curved offsets:
  // device widths stay below about 10^7 pixels here.
  const float factors[] = {1.0f, 0.01f, 3.0f, 1e3f, -2.0f, 1e-20f};
  WarningCapture quiet;
  for (int iter = 0; iter < 160; ++iter) {
    const float scale = scales[next() % 8];
    const std::uint32_t w = 1 + next() % 70, h = 1 + next() % 50;
    auto coord = [&](float c) { return c + (uniform() * 2.0f - 1.0f) * scale; };
    PathBuilder pb;
    pb.move_to(coord(20), coord(20));
    const int segs = 1 + static_cast<int>(next() % 5);
    for (int s = 0; s < segs; ++s) {
      switch (next() % 4) {
        case 0: pb.line_to(coord(20), coord(20)); break;
        case 1: pb.quad_to(coord(20), coord(20), coord(20), coord(20)); break;
        case 2: pb.cubic_to(coord(20), coord(20), coord(20), coord(20), coord(20), coord(20)); break;
        default: pb.close(); break;
      }
    }
    const std::optional<Path> path = std::move(pb).finish();
    if (!path) continue;
    Stroke s = stroke_of(widths[next() % 8], static_cast<LineCap>(next() % 3), static_cast<LineJoin>(next() % 4),
                         1.0f + uniform() * 6.0f);
    const float f = factors[next() % 6];
    const Transform ts{f, next() % 2 ? 0.0f : f * 0.5f, 0.0f, f, uniform() * 20.0f, uniform() * 20.0f};
    // Dashes of a tenth of the path's size or more: a few hundred at most
    // (every dash is outlined on its own, and the dasher allows a million).
    // Dashed paths stay below a million device pixels here, as measuring
    // larger curves takes long in unoptimised builds (their refusal is
    // tested on its own).
    if (next() % 3 == 0 && scale * std::fabs(f) < 1e6f) {
      const float d = scale * 0.1f;
      s.dash = StrokeDash::make({d * (1.0f + uniform()), d * uniform()}, d * uniform());
    }
    auto p = *Pixmap::make(w, h);
    p.stroke_path(*path, stroke_black(next() % 2 == 0), s, ts, std::nullopt);
    // Every pixel stays a valid premultiplied colour.
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) ASSERT_LE(p.pixel(x, y).r, p.pixel(x, y).a);
    }
  }
}

TEST(StrokeCut, DashesOutOfReachAreDropped) {
  // Only the dashes near the target are outlined; the pixels are those of
  // outlining every dash.
  PathBuilder pb;
  pb.move_to(-3000, 20);
  pb.cubic_to(-1000, -400, 1000, 440, 3000, 20);
  const Path wave = *std::move(pb).finish();
  Stroke s = stroke_of(5, LineCap::Round, LineJoin::Round);
  s.dash = StrokeDash::make({12, 7}, 3);
  auto p = *Pixmap::make(100, 60);
  p.stroke_path(wave, stroke_black(), s, kStrokeIdentity, std::nullopt);
  const std::optional<Path> dashed = wave.dash(*s.dash, 1.0f);
  ASSERT_TRUE(dashed);
  EXPECT_EQ(stroke_max_difference(p, stroke_reference(*dashed, stroke_black(), s, kStrokeIdentity, 100, 60)), 0);
  EXPECT_GT(stroke_runs(p, 20), 0);

  const std::optional<Path> near = vorn_pixmill::stroke_clip::keep_contours_meeting(
      *dashed, kStrokeIdentity, *Rect::from_ltrb(-10, -10, 110, 70));
  ASSERT_TRUE(near);
  EXPECT_LT(near->len() * 10, dashed->len());
  EXPECT_FALSE(vorn_pixmill::stroke_clip::keep_contours_meeting(*dashed, Transform::from_translate(0, 1e4f),
                                                               *Rect::from_ltrb(-10, -10, 110, 70)));
}

TEST(StrokeDash, CurvesTooLargeToMeasureAreRefused) {
  // Dashing measures curves in device pixels; cubics bulging 10^12 pixels
  // would need a million pieces each. Such a path is refused like a failed
  // dash; a path of many ordinary curves is dashed.
  WarningCapture warnings;
  PathBuilder huge;
  huge.move_to(0, 0);
  for (int i = 0; i < 8; ++i) huge.cubic_to(1e12f, 1e12f, -1e12f, 1e12f, 10.0f * (i + 1), 0);
  auto p = *Pixmap::make(50, 50);
  Stroke s = stroke_of(2);
  s.dash = StrokeDash::make({1e9f, 1e9f}, 0);
  p.stroke_path(*std::move(huge).finish(), stroke_black(), s, kStrokeIdentity, std::nullopt);
  EXPECT_TRUE(stroke_blank(p));
  EXPECT_EQ(warnings.warnings, (std::vector<std::string>{"vorn_pixmill::painter: path dashing failed"}));

  warnings.warnings.clear();
  PathBuilder many;
  many.move_to(0, 25);
  for (int i = 0; i < 2000; ++i) {
    const float x = 0.025f * static_cast<float>(i);
    many.cubic_to(x + 0.01f, 5, x + 0.015f, 45, x + 0.025f, 25);
  }
  Stroke ms = stroke_of(0.5f);
  ms.dash = StrokeDash::make({3, 2}, 0);
  p.stroke_path(*std::move(many).finish(), stroke_black(), ms, kStrokeIdentity, std::nullopt);
  EXPECT_TRUE(warnings.warnings.empty());
  EXPECT_FALSE(stroke_blank(p));
}
