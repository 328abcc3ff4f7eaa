// The drawing operations that fill: Pixmap/PixmapMut::fill_path and
// fill_rect and Mask::fill_path, with their refusals, transforms, clip
// masks and the tiling of large targets.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "pixmill/mask.h"
#include "pixmill/painter.h"
#include "pixmill/pixmap.h"
#include "pixmill/scan_test_util.h"

using vorn_pixmill::Color;
using vorn_pixmill::FillRule;
using vorn_pixmill::GradientStop;
using vorn_pixmill::Mask;
using vorn_pixmill::MaskRef;
using vorn_pixmill::Paint;
using vorn_pixmill::PixelRect;
using vorn_pixmill::Pixmap;
using vorn_pixmill::Shader;
using vorn_pixmill::SpreadMode;
using vorn_pixmill_path::Path;
using vorn_pixmill_path::PathBuilder;
using vorn_pixmill_path::Point;
using vorn_pixmill_path::Rect;
using vorn_pixmill_path::Transform;
using vorn_test::polygon;
using vorn_test::rect_path;
using vorn_test::WarningCapture;

namespace {

const Transform kIdentity = Transform::identity();

// Opaque black on a cleared pixmap leaves a pixel's alpha equal to the coverage it received, so
// the tests can read coverage straight from alpha.
Paint black(bool anti_alias = true) {
  Paint p;
  p.set_color_rgba8(0, 0, 0, 255);
  p.anti_alias = anti_alias;
  return p;
}

std::vector<int> alpha_row(const Pixmap& p, std::uint32_t y) {
  std::vector<int> r;
  for (std::uint32_t x = 0; x < p.width(); ++x) r.push_back(p.pixel(x, y).a);
  return r;
}

bool all_zero(const Pixmap& p) {
  for (std::uint8_t b : p.data())
    if (b != 0) return false;
  return true;
}

}  // namespace

TEST(FillPath, AntiAliasedAndAliasedPixels) {
  auto p = *Pixmap::make(6, 3);
  // The edges at 1.5 and 3.5 halve pixels 1 and 3, giving 128, and leave pixel 2 full. The bottom
  // edge at 2 is exclusive, so row 2 stays clear.
  p.fill_path(rect_path(1.5f, 0, 3.5f, 2), black(), FillRule::Winding, kIdentity, std::nullopt);
  EXPECT_EQ(alpha_row(p, 0), (std::vector<int>{0, 128, 255, 128, 0, 0}));
  EXPECT_EQ(alpha_row(p, 2), (std::vector<int>(6, 0)));

  auto a = *Pixmap::make(5, 5);
  // Without anti-aliasing a pixel is filled when its centre lies inside: 1.5 and 2.5 lie between
  // 0.6 and 3.4, while 0.5 and 3.5 do not.
  a.fill_path(rect_path(0.6f, 0.6f, 3.4f, 3.4f), black(false), FillRule::Winding, kIdentity, std::nullopt);
  EXPECT_EQ(alpha_row(a, 0), (std::vector<int>{0, 0, 0, 0, 0}));
  EXPECT_EQ(alpha_row(a, 1), (std::vector<int>{0, 255, 255, 0, 0}));
  EXPECT_EQ(alpha_row(a, 2), (std::vector<int>{0, 255, 255, 0, 0}));

  // A half-transparent colour is blended over what is there.
  Paint red;
  red.set_color_rgba8(255, 0, 0, 128);
  auto b = *Pixmap::make(4, 2);
  b.fill(Color::from_rgba8(0, 0, 255, 255));
  // Source-over keeps 255 - 128 = 127 of the blue beneath and adds 128 of red; the tolerance of 1
  // allows for rounding in the blend. Row 1 lies outside the path and keeps its blue.
  b.fill_path(rect_path(0, 0, 4, 1), red, FillRule::Winding, kIdentity, std::nullopt);
  const auto px = b.pixel(1, 0);
  EXPECT_EQ(px.a, 255);
  EXPECT_NEAR(px.r, 128, 1);
  EXPECT_NEAR(px.b, 127, 1);
  EXPECT_EQ(b.pixel(1, 1).b, 255);
}

TEST(FillPath, TransformsThePathAndTheShader) {
  // A scale of a path equals the scaled path.
  auto scaled = *Pixmap::make(16, 16);
  scaled.fill_path(rect_path(1.25f, 1, 3.5f, 3.75f), black(), FillRule::Winding, Transform::from_scale(3, 3),
                   std::nullopt);
  auto direct = *Pixmap::make(16, 16);
  direct.fill_path(rect_path(3.75f, 3, 10.5f, 11.25f), black(), FillRule::Winding, kIdentity, std::nullopt);
  EXPECT_TRUE(std::equal(scaled.data().begin(), scaled.data().end(), direct.data().begin()));

  // A gradient drawn through a transform moves with it: the colour at a
  // mapped point is the colour at the unmapped one.
  const std::vector<GradientStop> stops = {{0.0f, Color::from_rgba8(0, 0, 0, 255)},
                                           {1.0f, Color::from_rgba8(255, 255, 255, 255)}};
  Paint g;
  g.shader = *Shader::LinearGradient::make({0, 0}, {10, 0}, stops, SpreadMode::Pad, kIdentity);
  auto plain = *Pixmap::make(10, 1);
  plain.fill_path(rect_path(0, 0, 10, 1), g, FillRule::Winding, kIdentity, std::nullopt);
  auto moved = *Pixmap::make(20, 1);
  // Were the shader left in place, pixels 10 to 19 would lie past the gradient's end at 10, and
  // Pad would paint them all white instead of the ramp from black.
  moved.fill_path(rect_path(0, 0, 10, 1), g, FillRule::Winding, Transform::from_translate(10, 0), std::nullopt);
  for (std::uint32_t x = 0; x < 10; ++x) EXPECT_EQ(moved.pixel(x + 10, 0).r, plain.pixel(x, 0).r) << x;

  // fill_rect under a rotation is the fill of the rotated rectangle path.
  Transform rot{0.8f, -0.6f, 0.6f, 0.8f, 8.0f, 2.0f};
  auto r1 = *Pixmap::make(24, 24);
  r1.fill_rect(*Rect::from_ltrb(2, 3, 12, 9), black(), rot, std::nullopt);
  auto r2 = *Pixmap::make(24, 24);
  r2.fill_path(rect_path(2, 3, 12, 9), black(), FillRule::Winding, rot, std::nullopt);
  EXPECT_TRUE(std::equal(r1.data().begin(), r1.data().end(), r2.data().begin()));
  EXPECT_FALSE(all_zero(r1));
}

TEST(FillPath, RefusalsWarnAndDrawNothing) {
  // The capture has to exist before the first fill, since the list at the end accounts for each
  // refusal in call order.
  WarningCapture log;
  auto p = *Pixmap::make(8, 8);
  auto mask = *Mask::make(8, 8);

  // A vertical line, a lone point, a sliver of 2^-13: no area.
  p.fill_path(polygon({{3, 1}, {3, 7}}), black(), FillRule::Winding, kIdentity, std::nullopt);
  PathBuilder dot;
  dot.move_to(2, 2);
  dot.close();
  p.fill_path(*std::move(dot).finish(), black(), FillRule::Winding, kIdentity, std::nullopt);
  p.fill_path(rect_path(1, 1, 1.0001220703125f, 6), black(), FillRule::Winding, kIdentity, std::nullopt);
  // Beyond ±f32::MAX/4.
  p.fill_path(rect_path(0, 0, 9e37f, 4), black(), FillRule::Winding, kIdentity, std::nullopt);
  // A transform that overflows, and one holding NaN.
  p.fill_path(rect_path(0, 0, 1e10f, 4), black(), FillRule::Winding, Transform::from_scale(1e30f, 1), std::nullopt);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  p.fill_path(rect_path(0, 0, 4, 4), black(), FillRule::Winding, Transform{nan, 0, 0, 1, 0, 0}, std::nullopt);
  // fill_rect of a zero-width rectangle through a transform.
  p.fill_rect(*Rect::from_ltrb(2, 2, 2, 6), black(), Transform::from_scale(2, 2), std::nullopt);
  EXPECT_TRUE(all_zero(p));

  // The mask refuses on the same three grounds: no area, here a horizontal line; coordinates
  // beyond the limit, here on the negative side; and a NaN in the transform.
  mask.fill_path(polygon({{0, 4}, {8, 4}}), FillRule::Winding, true, kIdentity);
  mask.fill_path(rect_path(-9e37f, 0, 4, 4), FillRule::EvenOdd, false, kIdentity);
  mask.fill_path(rect_path(0, 0, 4, 4), FillRule::Winding, true, Transform{1, 0, 0, nan, 0, 0});
  for (std::uint8_t v : mask.data()) EXPECT_EQ(v, 0);

  const std::vector<std::string> expected = {
      "vorn_pixmill::painter: empty paths and horizontal/vertical lines cannot be filled",
      "vorn_pixmill::painter: empty paths and horizontal/vertical lines cannot be filled",
      "vorn_pixmill::painter: empty paths and horizontal/vertical lines cannot be filled",
      "vorn_pixmill::painter: path coordinates are too big",
      "vorn_pixmill::painter: path transformation failed",
      "vorn_pixmill::painter: path transformation failed",
      "vorn_pixmill::painter: empty paths and horizontal/vertical lines cannot be filled",
      "vorn_pixmill::mask: empty paths and horizontal/vertical lines cannot be filled",
      "vorn_pixmill::mask: path coordinates are too big",
      "vorn_pixmill::mask: path transformation failed",
  };
  // Comparing whole lists checks order, text and count at once: seven warnings from the painter
  // and three from the mask, one per refused call.
  EXPECT_EQ(log.warnings, expected);
}

TEST(FillPath, HugeButAllowedCoordinatesFillTheTarget) {
  WarningCapture log;
  for (bool aa : {true, false}) {
    auto p = *Pixmap::make(5, 4);
    // 8e37 lies just below the limit of about 8.5e37, a quarter of the largest float. The
    // rectangle is then 1.6e38 wide, which a float can still hold, and the target has to end up
    // fully covered.
    p.fill_path(rect_path(-8e37f, -8e37f, 8e37f, 8e37f), black(aa), FillRule::Winding, kIdentity, std::nullopt);
    for (std::uint32_t y = 0; y < 4; ++y) EXPECT_EQ(alpha_row(p, y), (std::vector<int>(5, 255))) << aa;
    // A curve with such coordinates draws without crashing.
    PathBuilder pb;
    pb.move_to(-8e37f, 0);
    pb.quad_to(8e37f, 8e37f, 2, 3);
    pb.cubic_to(-8e37f, 1, 8e37f, -8e37f, 3, -2);
    pb.close();
    auto q = *Pixmap::make(5, 4);
    // No pixels are checked for the curve: what counts is that the call returns and, by the check
    // after the loop, logs no warning.
    q.fill_path(*std::move(pb).finish(), black(aa), FillRule::EvenOdd, kIdentity, std::nullopt);
  }
  EXPECT_TRUE(log.warnings.empty());
}

TEST(FillRect, IdentityFillsDirectly) {
  Paint red;
  red.set_color_rgba8(255, 0, 0, 255);
  auto p = *Pixmap::make(24, 12);
  // The edges halve pixels 10 and 20 of row 10. This road gives 127 for half coverage where
  // fill_path gives 128, so the two are not interchangeable byte for byte.
  p.fill_rect(*Rect::from_ltrb(10.5f, 10, 20.5f, 11), red, kIdentity, std::nullopt);
  EXPECT_EQ(p.pixel(10, 10).a, 127);
  EXPECT_EQ(p.pixel(10, 10).r, 127);
  EXPECT_EQ(p.pixel(15, 10).a, 255);
  EXPECT_EQ(p.pixel(20, 10).a, 127);
  EXPECT_EQ(p.pixel(21, 10).a, 0);
  EXPECT_EQ(p.pixel(15, 9).a, 0);

  red.anti_alias = false;
  auto q = *Pixmap::make(8, 8);
  q.fill_rect(*Rect::from_ltrb(1.2f, 2.7f, 4.6f, 5.1f), red, kIdentity, std::nullopt);
  int covered = 0;
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 8; ++x) covered += q.pixel(x, y).a == 255;
  // Six pixels agree with a size of 3.4 by 2.4 rounded to 3 by 2. Sampling centres, as the aliased
  // fill_path does, would take columns 1 to 4 of rows 3 and 4: eight pixels, without the (1, 2)
  // checked next.
  EXPECT_EQ(covered, 6);
  EXPECT_EQ(q.pixel(1, 2).a, 255);
}

TEST(MaskFill, CoverageAddsUp) {
  auto m = *Mask::make(4, 2);
  // Starting from 128 and not 0 shows whether a fill adds to the mask or overwrites it.
  std::fill(m.data_mut().begin(), m.data_mut().end(), 128);
  // Half coverage over 128: div255(255·128 + 128·127) = 191.
  m.fill_path(rect_path(0, 0, 4, 0.5f), FillRule::Winding, true, kIdentity);
  EXPECT_EQ(m.as_ref().value(0, 0), 191);
  EXPECT_EQ(m.as_ref().value(0, 1), 128);
  m.fill_path(rect_path(0, 1, 4, 2), FillRule::Winding, false, kIdentity);
  EXPECT_EQ(m.as_ref().value(3, 1), 255);

  // Through a transform.
  auto t = *Mask::make(8, 8);
  // The unit square is scaled by 4 and moved by 2, so it spans 2 to 6 on both axes: pixel 5 is the
  // last inside and 6 the first outside.
  t.fill_path(rect_path(0, 0, 1, 1), FillRule::Winding, true, Transform{4, 0, 0, 4, 2, 2});
  EXPECT_EQ(t.as_ref().value(2, 2), 255);
  EXPECT_EQ(t.as_ref().value(5, 5), 255);
  EXPECT_EQ(t.as_ref().value(6, 6), 0);
  EXPECT_EQ(t.as_ref().value(1, 1), 0);
}

TEST(ClipMask, LimitsWhatIsDrawn) {
  auto p = *Pixmap::make(4, 1);
  std::vector<std::uint8_t> bytes = {255, 128, 0, 255};
  const auto mask = *Mask::from_vec(bytes, *vorn_pixmill_path::IntSize::from_wh(4, 1));
  p.fill_path(rect_path(0, 0, 4, 1), black(), FillRule::Winding, kIdentity, mask.as_ref());
  EXPECT_EQ(alpha_row(p, 0), (std::vector<int>{255, 128, 0, 255}));

  // A mask of another size: the blitter's warning, nothing drawn.
  WarningCapture log;
  auto q = *Pixmap::make(10, 10);
  const auto small = *Mask::make(5, 5);
  // Both calls would cover pixels if drawn, so a clear pixmap and two warnings show that each one
  // refused on its own.
  q.fill_path(rect_path(1, 1, 9, 9), black(), FillRule::Winding, kIdentity, small.as_ref());
  q.fill_rect(*Rect::from_ltrb(1, 1, 9, 9), black(), kIdentity, small.as_ref());
  EXPECT_TRUE(all_zero(q));
  ASSERT_EQ(log.warnings.size(), 2u);
  EXPECT_EQ(log.warnings[0], "vorn_pixmill::pipeline::blitter: Pixmap and Mask are expected to have the same size");
}

TEST(Tiling, LargeTargetsAreDrawnInTiles) {
  const auto tiles = vorn_pixmill::painter::tiles(20000, 100);
  // A tile is at most 8191 pixels a side: 20000 = 8191 + 8191 + 3618. The count is asserted first
  // because the tiles are indexed next.
  ASSERT_EQ(tiles.size(), 3u);
  EXPECT_EQ(tiles[0], *PixelRect::from_xywh(0, 0, 8191, 100));
  EXPECT_EQ(tiles[1], *PixelRect::from_xywh(8191, 0, 8191, 100));
  EXPECT_EQ(tiles[2], *PixelRect::from_xywh(16382, 0, 3618, 100));
  const auto grid = vorn_pixmill::painter::tiles(9000, 8200);
  // Tiles run along a row before the next one starts: index 1 is the remainder at the right, 9000
  // - 8191 = 809 wide, and index 2 opens the second row, 8200 - 8191 = 9 tall.
  ASSERT_EQ(grid.size(), 4u);
  EXPECT_EQ(grid[1], *PixelRect::from_xywh(8191, 0, 809, 8191));
  EXPECT_EQ(grid[2], *PixelRect::from_xywh(0, 8191, 8191, 9));
  EXPECT_EQ(vorn_pixmill::painter::tiles(10, 10).size(), 1u);

  // A shape across a tile boundary is drawn in both tiles, each part
  // through its own clip, as if there were none.
  for (bool aa : {true, false}) {
    auto p = *Pixmap::make(20000, 100);
    p.fill_path(rect_path(8000.5f, 10, 8400.5f, 20), black(aa), FillRule::Winding, kIdentity, std::nullopt);
    // Both edges pass through pixel centres. Without anti-aliasing the pixel at the left edge is
    // left out and the one at the right edge taken in, so the shape keeps its 400 columns, 8001 to
    // 8400.
    EXPECT_EQ(p.pixel(8000, 15).a, aa ? 128 : 0);
    EXPECT_EQ(p.pixel(8190, 15).a, 255);
    // Column 8190 ends the first tile and 8191 begins the second, so a gap or a missed offset at
    // the seam would show here.
    EXPECT_EQ(p.pixel(8191, 15).a, 255);
    EXPECT_EQ(p.pixel(8399, 15).a, 255);
    EXPECT_EQ(p.pixel(8400, 15).a, aa ? 128 : 255);
    EXPECT_EQ(p.pixel(8401, 15).a, 0);
    EXPECT_EQ(p.pixel(8191, 20).a, 0);
  }
}

TEST(Tiling, ShadersAndMasksFollowTheTiles) {
  // A gradient across the whole width is continuous over tile borders.
  const std::vector<GradientStop> stops = {{0.0f, Color::from_rgba8(0, 0, 0, 255)},
                                           {1.0f, Color::from_rgba8(255, 255, 255, 255)}};
  Paint g;
  g.shader = *Shader::LinearGradient::make({0, 0}, {20000, 0}, stops, SpreadMode::Pad, kIdentity);
  auto p = *Pixmap::make(20000, 2);
  p.fill_rect(*Rect::from_ltrb(0, 0, 20000, 2), g, kIdentity, std::nullopt);
  for (std::uint32_t x : {8190u, 16381u}) {
    // The gradient changes by 255/20000, about 0.013, per pixel, so neighbours differ by 1 at
    // most. A tile that began the gradient afresh would drop from about 104 to 0 at column 8191.
    EXPECT_LE(std::abs(p.pixel(x + 1, 0).r - p.pixel(x, 0).r), 1) << x;
  }
  EXPECT_NEAR(p.pixel(10000, 0).r, 128, 1);

  // The clip mask is cut into the same tiles.
  std::vector<std::uint8_t> bytes(9000 * 2, 255);
  for (std::size_t x = 8500; x < 9000; ++x) bytes[x] = bytes[9000 + x] = 0;
  const auto mask = *Mask::from_vec(bytes, *vorn_pixmill_path::IntSize::from_wh(9000, 2));
  auto q = *Pixmap::make(9000, 2);
  q.fill_path(rect_path(8100, 0, 8900, 2), black(), FillRule::Winding, kIdentity, mask.as_ref());
  EXPECT_EQ(q.pixel(8150, 1).a, 255);
  EXPECT_EQ(q.pixel(8300, 1).a, 255);
  // Column 8600 is column 409 of the second tile. A mask read without the tile's offset would find
  // 255 there and let the pixel be painted.
  EXPECT_EQ(q.pixel(8600, 1).a, 0);

  // A mask target of that size is tiled too.
  auto m = *Mask::make(9000, 2);
  // The half-covered left edge falls in the first tile and the right edge at 8300 in the second,
  // so both parts must land in the one mask at their own offsets.
  m.fill_path(rect_path(8100.5f, 0, 8300, 1), FillRule::Winding, true, kIdentity);
  EXPECT_EQ(m.as_ref().value(8100, 0), 128);
  EXPECT_EQ(m.as_ref().value(8191, 0), 255);
  EXPECT_EQ(m.as_ref().value(8299, 0), 255);
  EXPECT_EQ(m.as_ref().value(8300, 0), 0);
}
