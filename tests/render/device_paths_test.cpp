/*
 * Checks how page geometry is made ready for the rasterizer: paths, strokes and paints are
 * converted first, then clips are applied. The clip tests work on the state in BandState, whose
 * clip is a variant: index 1 is a ClipRect of whole pixels, index 2 a ClipMask of coverage bytes
 * with its box. Successive apply_clip calls narrow the same clip, so a test that wants to start
 * afresh calls reset_clip, while the mask cache lives on in the band. Expected values are small
 * enough to work out by hand from the coordinates.
 */
#include "render/device_paths.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "pixmill/painter.h"
#include "pixmill/pixmap.h"
#include "pixmill_path/path.h"
#include "pixmill_path/stroker.h"
#include "render/element_render.h"
#include "render_test_util.h"

namespace {

using namespace vorn_render;
using namespace vorn_render;
using vorn_geometry::ClosePath;
using vorn_geometry::CurveTo;
using vorn_geometry::LineTo;
using vorn_geometry::MoveTo;
using vorn_graphics::PsPath;

// A refused path comes back as an empty result. The coordinate limit is inclusive: 1000000 builds,
// 1000001 does not.
TEST(DevicePaths, BuildPathRefusesTooFewVerbsAndFarCoordinates) {
  EXPECT_FALSE(build_pixmill_path(PsPath{MoveTo{0, 0}}));
  EXPECT_FALSE(build_pixmill_path(render_test::rect_path(0, 0, 1000001, 10)));
  EXPECT_TRUE(build_pixmill_path(render_test::rect_path(0, 0, 1000000, 10)));
  // NaN compares false with every bound, so a check that only asks whether a value is too large
  // would let it through.
  EXPECT_FALSE(build_pixmill_path(PsPath{MoveTo{0, 0}, LineTo{std::nan(""), 1}}));
}

// Degenerate here means a single horizontal or vertical line of nonzero length, closed or not. A
// zero-length line, a path with a third point off the line and a curve do not count, though that
// curve's points all lie on y = 0.
TEST(DevicePaths, DegenerateFills) {
  struct Case {
    PsPath path;
    bool degenerate;
  };
  const Case cases[] = {
      {{MoveTo{0, 0}, LineTo{10, 0}}, true},
      {{MoveTo{0, 0}, LineTo{0, 10}, ClosePath{}}, true},
      {{MoveTo{0, 0}, LineTo{0, 0}}, false},
      {{MoveTo{0, 0}, LineTo{10, 0}, LineTo{10, 10}}, false},
      {{MoveTo{0, 0}, CurveTo{1, 0, 2, 0, 10, 0}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_degenerate_fill(c.path), c.degenerate);
}

// The box grows outward to whole pixels: 0.2 and 0.7 go down to 0, 9.6 up to 10 and 5.1 up to 6.
// The last two arguments are the target's size, so a width of 8 cuts the right edge from 10 to 8.
TEST(DevicePaths, DetectRect) {
  const PsPath r{MoveTo{0.2, 0.7}, LineTo{9.6, 0.7}, LineTo{9.6, 5.1}, LineTo{0.2, 5.1}, ClosePath{}};
  auto a = detect_rect(r, 100, 100);
  ASSERT_TRUE(a);
  EXPECT_EQ((std::array{a->x0, a->y0, a->x1, a->y1}), (std::array<std::uint32_t, 4>{0, 0, 10, 6}));
  auto b = detect_rect(r, 8, 100);
  ASSERT_TRUE(b);
  EXPECT_EQ((std::array{b->x0, b->y0, b->x1, b->y1}), (std::array<std::uint32_t, 4>{0, 0, 8, 6}));
  // Four lines without a close, a last line missing the start, a rotated square.
  EXPECT_FALSE(detect_rect(PsPath{MoveTo{0, 0}, LineTo{5, 0}, LineTo{5, 5}, LineTo{0, 5}, LineTo{0, 0}}, 100, 100));
  // The last line ends 0.02 from the start, so any tolerance in matching the two points has to be
  // smaller than that.
  EXPECT_FALSE(detect_rect(PsPath{MoveTo{0, 0}, LineTo{5, 0}, LineTo{5, 5}, LineTo{0, 5}, LineTo{0.02, 0}, ClosePath{}},
                           100, 100));
  // Taking this square's box would fill 10 x 10 = 100 units of area where the shape covers 50.
  EXPECT_FALSE(detect_rect(PsPath{MoveTo{5, 0}, LineTo{10, 5}, LineTo{5, 10}, LineTo{0, 5}, ClosePath{}}, 100, 100));
  // A negative corner saturates at 0.
  auto c = detect_rect(render_test::rect_path(-5, -5, 3, 3), 100, 100);
  ASSERT_TRUE(c);
  // The corners are unsigned, and converting -5.0 straight to an unsigned type is undefined in
  // C++, so the clamp has to come first.
  EXPECT_EQ(c->x0, 0u);
  EXPECT_EQ(c->x1, 3u);
}

// A line one pixel wide moves to a pixel centre (10.2 to 10.5, covering 10 to 11), one two pixels
// wide to a pixel edge (10.0, covering 9 to 11). Either way it fills whole rows instead of
// smearing over partly covered ones. Both ends must move alike or the line would tilt.
TEST(DevicePaths, StrokeAdjustSnapsThinLines) {
  const PsPath line{MoveTo{0, 10.2}, LineTo{20, 10.2}};
  const PsPath odd = stroke_adjust_path_viewport(line, 1, 1, 1, 0, 0);
  EXPECT_DOUBLE_EQ(std::get<MoveTo>(odd[0]).y, 10.5);
  EXPECT_DOUBLE_EQ(std::get<LineTo>(odd[1]).y, 10.5);
  const PsPath even = stroke_adjust_path_viewport(line, 2, 1, 1, 0, 0);
  EXPECT_DOUBLE_EQ(std::get<MoveTo>(even[0]).y, 10.0);
  EXPECT_DOUBLE_EQ(std::get<LineTo>(even[1]).y, 10.0);
}

TEST(DevicePaths, PaintsAndBlendModes) {
  using vorn_pixmill::Color;
  // std::get throws if the shader is not a solid colour, so a wrong kind of paint fails the test.
  auto solid = [](const vorn_pixmill::Paint& p) { return std::get<vorn_pixmill::Shader::SolidColor>(p.shader.v).color; };
  auto p = to_paint_alpha(vorn_graphics::DeviceColor::from_rgb(1, 0.5, 0), 0, false, 0.5);
  const Color c = solid(p);
  // The floats are compared exactly, so colour and alpha must pass through bytes: 0.5 x 255 =
  // 127.5 rounds to 128, and 128 / 255 is not quite 0.5.
  const Color want = Color::from_rgba8(255, 128, 0, 128);
  EXPECT_EQ((std::array{c.r, c.g, c.b, c.a}), (std::array{want.r, want.g, want.b, want.a}));
  EXPECT_TRUE(p.anti_alias);
  // Components outside 0 to 1 are clamped, and the third argument switches anti-aliasing off when
  // true.
  auto q = to_paint_alpha(vorn_graphics::DeviceColor::from_rgb(1.2, -0.1, 0), 0, true, 1);
  EXPECT_EQ(solid(q).r, 1.0f);
  EXPECT_EQ(solid(q).g, 0.0f);
  EXPECT_FALSE(q.anti_alias);
  using B = vorn_pixmill::BlendMode;
  EXPECT_EQ(u8_to_blend_mode(0), B::SourceOver);
  // Code 16 falls back to plain SourceOver, as code 0 does.
  EXPECT_EQ(u8_to_blend_mode(16), B::SourceOver);
  EXPECT_EQ(u8_to_blend_mode(1), B::Multiply);
  EXPECT_EQ(u8_to_blend_mode(14), B::Color);
}

TEST(DevicePaths, StrokeWidthFloorAndDash) {
  vorn_graphics::StrokeParams sp;
  sp.line_width = 0;
  // A zero width is raised to a floor that follows the second argument: 150 / 300 = 0.5 and 300 /
  // 300 = 1.
  EXPECT_FLOAT_EQ(build_stroke(sp, 150).width, 0.5f);
  EXPECT_FLOAT_EQ(build_stroke(sp, 300).width, 1.0f);
  sp.ctm = {4, 0, 0, 4, 0, 0};
  // The width is in units before the matrix, so the floor is divided by its scale: 0.25 x 4 is
  // again 1 on the device.
  EXPECT_FLOAT_EQ(build_stroke(sp, 300).width, 0.25f);
  sp.dash = {3};
  auto s = build_stroke(sp, 300);
  ASSERT_TRUE(s.dash);
  // A pattern whose lengths add up to 0 never advances along the line, so the dash is dropped and
  // the stroke is solid.
  sp.dash = {0, 0};
  EXPECT_FALSE(build_stroke(sp, 300).dash);
  // PDF defines joins 0 to 2; a value beyond them becomes a miter.
  sp.line_join = 3;
  EXPECT_EQ(build_stroke(sp, 300).line_join, vorn_pixmill_path::LineJoin::Miter);
}

// The key picks a cached mask, so two clips that draw differently must not share one, or the
// second would be given the first one's mask. Matrix, stroke, line width and fill rule each have
// to change it for the same path.
TEST(DevicePaths, ClipKeysSeparateMatricesAndStrokes) {
  const PsPath path = render_test::rect_path(0, 0, 10, 10);
  vorn_graphics::ClipParams filled;
  vorn_graphics::ClipParams moved;
  moved.ctm = {2, 0, 0, 2, 0, 0};
  vorn_graphics::ClipParams stroked;
  stroked.stroke = vorn_graphics::StrokeParams{};
  vorn_graphics::ClipParams wider = stroked;
  wider.stroke->line_width = 3;
  vorn_graphics::ClipParams even_odd;
  even_odd.fill_rule = vorn_graphics::kEvenOdd;
  const auto key = [](const PsPath& p, const vorn_graphics::ClipParams& c) {
    return hash_clip_path(vorn_graphics::path_digest(p), c);
  };
  const std::uint64_t keys[] = {key(path, filled), key(path, moved), key(path, stroked), key(path, wider),
                                key(path, even_odd)};
  for (std::size_t i = 0; i < 5; ++i) {
    for (std::size_t j = i + 1; j < 5; ++j) EXPECT_NE(keys[i], keys[j]) << i << " " << j;
  }
  // The key depends on the path's contents, not on the object: a second path with equal points
  // finds the same entry.
  EXPECT_EQ(key(path, filled), key(render_test::rect_path(0, 0, 10, 10), filled));
  // 0.0 and -0.0 compare equal but get different keys. That can cost a missed cache hit, never a
  // wrong mask.
  EXPECT_NE(key(PsPath{MoveTo{0.0, 0}, LineTo{1, 1}}, filled), key(PsPath{MoveTo{-0.0, 0}, LineTo{1, 1}}, filled));
}

// A target of 20 x 20 pixels at the page origin.
struct ClipTarget {
  BandState band;
  RenderContext ctx;
  ClipTarget() {
    ctx.width = 20;
    ctx.height = 20;
  }
  // The digest must come from the same path that is passed, since it stands for the path in the
  // cache key.
  void clip(const PsPath& path, vorn_graphics::ClipParams params = {}) {
    apply_clip(band, path, vorn_graphics::path_digest(path), params, ctx);
  }
  // Throws unless the clip is a mask. The row length is fixed at 20, so this does not fit a target
  // whose ctx.width was changed.
  std::uint8_t mask_at(std::uint32_t x, std::uint32_t y) const {
    return std::get<ClipMask>(band.clip).mask.data()[y * 20 + x];
  }
};

// The slanted edge runs along x + y = 20, which keeps this from being taken as a rectangle and
// forces a mask.
const PsPath kClipTriangle{MoveTo{0, 0}, LineTo{20, 0}, LineTo{0, 20}, ClosePath{}};

TEST(DeviceClip, RectanglesStayRectanglesAndIntersect) {
  ClipTarget t;
  t.clip(render_test::rect_path(2, 2, 12, 12));
  ASSERT_EQ(t.band.clip.index(), 1u);
  EXPECT_EQ(std::get<ClipRect>(t.band.clip), (ClipRect{2, 2, 12, 12}));
  t.clip(render_test::rect_path(14, 14, 18, 18));
  EXPECT_TRUE(std::get<ClipRect>(t.band.clip).empty());
  // Nothing after an empty rectangle draws, whatever clips follow.
  t.clip(kClipTriangle);
  EXPECT_EQ(t.band.clip.index(), 1u);
  auto res = resolve_clip_mask(t.band.clip, t.band.rect_scratch, 20, 20);
  // An empty clip is reported as its own kind, distinct from having a mask to draw through.
  EXPECT_EQ(res.kind, ClipResolution::kNothing);
}

TEST(DeviceClip, TheRectangleMaskFollowsEachNewRectangle) {
  // One scratch mask serves rectangle after rectangle, each made from the
  // last: it must let through exactly what a fresh mask of each would,
  // overlapping, disjoint, partly outside the target or the same again.
  const ClipRect rects[] = {{2, 3, 9, 11}, {5, 1, 14, 7}, {12, 12, 30, 30}, {5, 1, 14, 7}, {0, 0, 1, 1}, {0, 5, 16, 6}};
  // Declared outside the loop on purpose: a scratch made for each rectangle would start clean and
  // could not show bytes left over from the one before.
  RectMaskScratch scratch;
  constexpr std::uint32_t kWidth = 16, kHeight = 14;
  for (const ClipRect& rect : rects) {
    const auto res = resolve_clip_mask(ClipState(rect), scratch, kWidth, kHeight);
    ASSERT_EQ(res.kind, ClipResolution::kMask);
    ASSERT_TRUE(res.mask);
    const auto fresh = ClipRect::make_mask(rect, kWidth, kHeight);
    ASSERT_TRUE(fresh);
    int wrong = 0;
    for (std::uint32_t y = 0; y < kHeight; ++y)
      for (std::uint32_t x = 0; x < kWidth; ++x) wrong += res.mask->value(x, y) != fresh->as_ref().value(x, y);
    EXPECT_EQ(wrong, 0) << "rectangle " << rect.x0 << " " << rect.y0 << " " << rect.x1 << " " << rect.y1;
  }
}

TEST(DeviceClip, MaskAfterRectangleIsZeroOutsideIt) {
  ClipTarget t;
  t.clip(render_test::rect_path(0, 0, 5, 20));
  t.clip(kClipTriangle);
  ASSERT_EQ(t.band.clip.index(), 2u);
  EXPECT_EQ(t.mask_at(2, 2), 255);
  EXPECT_EQ(t.mask_at(8, 2), 0);  // inside the triangle, outside the rectangle
  // Inside the rectangle but past the slanted edge: the pixel's centre gives 2.5 + 19.5 = 22,
  // above 20.
  EXPECT_EQ(t.mask_at(2, 19), 0);
}

// Page row 200 is row 200 - 100 = 100 of a band 20 rows high. The result must stay an empty
// rectangle; falling back to no clip would let everything draw.
TEST(DeviceClip, ClipBelowTheBandClipsEverything) {
  ClipTarget t;
  t.ctx.offset_y = 100;  // the band shows rows 100 .. 119
  t.clip(render_test::rect_path(0, 200, 20, 220));
  ASSERT_EQ(t.band.clip.index(), 1u);
  EXPECT_TRUE(std::get<ClipRect>(t.band.clip).empty());
}

TEST(DeviceClip, StrokeOutlineClipIsTheOutline) {
  ClipTarget t;
  vorn_graphics::ClipParams p;
  p.stroke = vorn_graphics::StrokeParams{};
  p.stroke->line_width = 2;
  t.clip(render_test::rect_path(5, 5, 15, 15), p);
  ASSERT_EQ(t.band.clip.index(), 2u);
  // A width of 2 around x = 5 covers 4 to 6, so column 5 is fully covered. Having a stroke also
  // turns this rectangular path into a mask.
  EXPECT_EQ(t.mask_at(5, 10), 255);  // on the outline
  EXPECT_EQ(t.mask_at(10, 10), 0);   // the inside of the path is not the outline
}

TEST(DeviceClip, MasksAreCachedFromTheSecondSighting) {
  ClipTarget t;
  t.clip(kClipTriangle);
  // The first sighting only leaves a note of the path; storing waits for the second, so paths met
  // once take no cache space. That note has to survive reset_clip.
  EXPECT_TRUE(t.band.mask_cache.empty());
  t.band.reset_clip();
  t.clip(kClipTriangle);
  EXPECT_EQ(t.band.mask_cache.size(), 1u);
  // The same path under another matrix is another mask, not the cached one.
  t.band.reset_clip();
  vorn_graphics::ClipParams half;
  half.ctm = {0.5, 0, 0, 0.5, 0, 0};
  t.clip(kClipTriangle, half);
  // Halved, the slanted edge is x + y = 10 and (15, 2) lies outside it. The cached full-size mask
  // would give 255 here.
  EXPECT_EQ(t.mask_at(15, 2), 0);
  EXPECT_EQ(t.mask_at(2, 2), 255);
}

// Masks combine as a x b / 255, rounded: 128 x 128 / 255 = 64.25 gives 64. 255 leaves the other
// value as it is, and 0 shuts the pixel.
TEST(DeviceClip, MasksMultiply) {
  const std::pair<std::uint8_t, std::uint8_t> cases[] = {{128, 128}, {255, 255}, {255, 0}};
  const std::uint8_t want[] = {64, 255, 0};
  for (int i = 0; i < 3; ++i) {
    BandState band;
    RenderContext ctx;
    ctx.width = 1;
    ctx.height = 1;
    auto old = vorn_pixmill::Mask::make(1, 1);
    old->data_mut()[0] = cases[i].first;
    band.clip = ClipMask{std::move(*old), ClipRect{0, 0, 1, 1}};
    // A cached mask of the given byte stands for the new clip.
    vorn_graphics::ClipParams p;
    const PsPath path = kClipTriangle;
    const std::uint64_t key = hash_clip_path(vorn_graphics::path_digest(path), p);
    // The entry holds just the bytes of its box, one for a 1 x 1 box. The key must be built from
    // the same path and parameters as the call below, or the triangle would be rasterized and the
    // planted byte ignored.
    band.mask_cache.emplace(key, CachedClipMask{ClipRect{0, 0, 1, 1}, {cases[i].second}});
    apply_clip(band, path, vorn_graphics::path_digest(path), p, ctx);
    EXPECT_EQ(std::get<ClipMask>(band.clip).mask.data()[0], want[i]);
  }
}

TEST(DeviceClip, IntersectMaskWithRect) {
  auto mask_of = [](std::vector<std::uint8_t> values) {
    return ClipMask{*vorn_pixmill::Mask::from_vec(std::move(values), *vorn_pixmill_path::IntSize::from_wh(4, 4)),
                    ClipRect{0, 0, 4, 4}};
  };
  ClipMask m = mask_of(std::vector<std::uint8_t>(16, 200));
  intersect_clip_mask_with_rect(m, ClipRect{1, 1, 3, 3});
  const std::vector<std::uint8_t> want{0, 0, 0, 0, 0, 200, 200, 0, 0, 200, 200, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(m.mask.data().begin(), m.mask.data().end()), want);
  EXPECT_EQ(m.bounds, (ClipRect{1, 1, 3, 3}));
  // A rectangle beside the mask's bounds leaves nothing.
  ClipMask apart = mask_of(std::vector<std::uint8_t>(16, 200));
  apart.bounds = ClipRect{0, 0, 2, 4};
  intersect_clip_mask_with_rect(apart, ClipRect{2, 0, 4, 4});
  EXPECT_TRUE(apart.bounds.empty());
  // Only columns 0 and 1, inside the old bounds, are cleared. Columns 2 and 3 keep their 200
  // because the function relies on bytes outside the bounds being 0 already, a rule this mask
  // breaks on purpose to show which bytes are touched.
  for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(apart.mask.data()[i], i % 4 < 2 ? 0 : 200) << i;
}

// A clip mask keeps the box outside which it is 0: a path's box, narrowed
// by the clips before it; the masks it gives up come back all zero.
TEST(DeviceClip, MasksKeepTheBoxTheyCanPassIn) {
  ClipTarget t;
  // Reads whatever mask the target holds at the time of the call, so it can be used again after
  // each further clip.
  const auto zero_outside = [&](const ClipRect& b) {
    const auto& m = std::get<ClipMask>(t.band.clip).mask;
    for (std::uint32_t y = 0; y < 20; ++y)
      for (std::uint32_t x = 0; x < 20; ++x)
        if (x < b.x0 || x >= b.x1 || y < b.y0 || y >= b.y1) ASSERT_EQ(m.data()[y * 20 + x], 0) << x << "," << y;
  };
  t.clip(PsPath{MoveTo{4.5, 3}, LineTo{12, 3}, LineTo{4.5, 9.5}, ClosePath{}});
  ASSERT_EQ(t.band.clip.index(), 2u);
  const ClipRect first = std::get<ClipMask>(t.band.clip).bounds;
  // The box may be a pixel or two larger than the path, but never smaller, since drawing may skip
  // what lies outside it.
  EXPECT_LE(first.x0, 4u);
  EXPECT_GE(first.x1, 12u);
  EXPECT_LE(first.x1, 14u);
  EXPECT_LE(first.y1, 11u);
  zero_outside(first);
  EXPECT_EQ(t.mask_at(6, 4), 255);
  // A second mask: the box of both.
  t.clip(PsPath{MoveTo{6, 0}, LineTo{20, 0}, LineTo{20, 20}, ClosePath{}});
  const ClipRect both = std::get<ClipMask>(t.band.clip).bounds;
  EXPECT_GE(both.x0, 5u);
  EXPECT_LE(both.x1, first.x1);
  zero_outside(both);
  EXPECT_EQ(t.mask_at(9, 4), 255);
  EXPECT_EQ(t.mask_at(6, 4), 0);
  // A rectangle after them.
  t.clip(render_test::rect_path(0, 0, 10, 20));
  EXPECT_EQ(std::get<ClipMask>(t.band.clip).bounds.x1, 10u);
  zero_outside(std::get<ClipMask>(t.band.clip).bounds);
  t.band.reset_clip();
  // The clip is reset first so that its mask has been given up before a buffer is asked for. A
  // byte left from the triangles would leak into the next mask built there.
  const std::optional<vorn_pixmill::Mask> again = t.band.take_mask_buffer(20, 20);
  ASSERT_TRUE(again);
  EXPECT_TRUE(std::all_of(again->data().begin(), again->data().end(), [](std::uint8_t v) { return v == 0; }));
}

// The masks kept for paths met again take their box's bytes, within the
// budget: a page clipping to each of many large shapes twice keeps no more
// than it allows, and draws every clip right.
TEST(DeviceClip, KeptMasksStayWithinTheirBudget) {
  BandState band;
  RenderContext ctx;
  ctx.width = 3000;
  ctx.height = 2000;
  for (int i = 0; i < 12; ++i) {
    const double x = 10.0 * i;
    const PsPath shape{MoveTo{x, 0}, LineTo{x + 2990, 5}, LineTo{x, 1995}, ClosePath{}};
    // The second pass is what puts the mask in the cache; each one takes close to 6 million bytes.
    for (int twice = 0; twice < 2; ++twice) {
      apply_clip(band, shape, vorn_graphics::path_digest(shape), {}, ctx);
      const auto& m = std::get<ClipMask>(band.clip).mask;
      // At row 1000 the shape runs from x to x + 2990 x 995 / 1990 = x + 1495, so x + 100 is
      // inside and 2900 is outside for each i.
      EXPECT_EQ(m.data()[std::size_t{1000} * 3000 + static_cast<std::size_t>(x) + 100], 255) << i;
      EXPECT_EQ(m.data()[std::size_t{1000} * 3000 + 2900], 0) << i;
      band.reset_clip();
    }
  }
  // Together with the limit below, this rules out meeting the budget by keeping nothing.
  EXPECT_GE(band.mask_cache.size(), 1u);
  EXPECT_LE(band.mask_cache_bytes, kMaxCachedClipBytes);
}

// A target cut from a larger one (ctx.judged) takes rectangle clips in the
// whole pixels the larger one took them in, moved by the cut.
TEST(DeviceClip, CutTargetsTakeRectanglesAsTheWholeTargetDid) {
  ClipTarget whole;
  whole.clip(render_test::rect_path(3.5, 2.25, 14.5, 9.75));
  ASSERT_EQ(whole.band.clip.index(), 1u);
  EXPECT_EQ(std::get<ClipRect>(whole.band.clip), (ClipRect{3, 2, 15, 10}));
  ClipTarget cut;  // pixels 5 .. 14 and 4 .. 13 of the whole target
  cut.ctx.offset_x = 5;
  cut.ctx.offset_y = 4;
  cut.ctx.width = 10;
  cut.ctx.height = 10;
  // The whole target's box in the cut's own pixels: 0 - 5, 0 - 4, 20 - 5 and 20 - 4.
  cut.ctx.judged = std::array<std::int64_t, 4>{-5, -4, 15, 16};
  cut.ctx.judged_offset = {0, 0};
  cut.clip(render_test::rect_path(3.5, 2.25, 14.5, 9.75));
  ASSERT_EQ(cut.band.clip.index(), 1u);
  // The whole target's {3, 2, 15, 10} less the offset (5, 4) is {-2, -2, 10, 6}, and the negative
  // corner is clamped to 0.
  EXPECT_EQ(std::get<ClipRect>(cut.band.clip), (ClipRect{0, 0, 10, 6}));
  // A target of its own at that offset takes them through a mask.
  ClipTarget own;
  // Offset and size are copied, so the missing judged box is the only difference from the cut
  // target.
  own.ctx = cut.ctx;
  own.ctx.judged.reset();
  own.clip(render_test::rect_path(3.5, 2.25, 14.5, 9.75));
  EXPECT_EQ(own.band.clip.index(), 2u);
}

TEST(DeviceClip, ContainsClipOpLooksIntoNestedContent) {
  vorn_graphics::DisplayList inner;
  inner.push(render_test::clip(kClipTriangle));
  vorn_graphics::DisplayList outer;
  outer.push(render_test::fill(kClipTriangle, 0, 0, 0));
  EXPECT_FALSE(contains_clip_op(outer));
  vorn_graphics::DisplayElement::Group g;
  g.content = inner;
  outer.push(std::move(g));
  EXPECT_TRUE(contains_clip_op(outer));
  vorn_graphics::DisplayList masked_only;
  vorn_graphics::DisplayElement::SoftMasked sm;
  sm.mask = inner;
  masked_only.push(std::move(sm));
  // Clips in a soft mask's own list do not count; the element's content, empty here, holds none.
  EXPECT_FALSE(contains_clip_op(masked_only));
}

}  // namespace
