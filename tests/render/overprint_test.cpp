/*
 * Checks what overprinted fills do to the ink amounts a target keeps beside its pixels, and to the
 * visible colour. The drawing tests lay down a base, paint a second fill over it and compare inks
 * or RGBA at chosen pixels. The base has to come first, because its recorded inks decide what the
 * second paint preserves. Further tests cover the choice of the overprint path, a clip mask of the
 * wrong size and a page rendered in bands.
 */
#include "render/overprint.h"

#include <gtest/gtest.h>

#include "graphics/icc.h"
#include "graphics/display_list.h"
#include "graphics/layer_set.h"
#include "render/banded_render.h"
#include "transparency_test_util.h"

namespace {

using namespace vorn_render;
using namespace vorn_render;
using render_test::fill;
using render_test::rect_path;
using render_test::Rgba8;
using transparency_test::cmyk_fill;
using transparency_test::Target;
using vorn_graphics::DisplayElement;
using vorn_graphics::DisplayList;

using Inks = std::array<float, 4>;

void expect_inks(const Inks& got, const Inks& want) {
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], 1e-6) << "channel " << k;
}

// Changes its own copy and accepts only fills: std::get throws std::bad_variant_access for another
// kind of element. zero_noop matters for a paint of four zero inks in mode 1, where true leaves
// the inks below and false clears them.
DisplayElement overprinted(DisplayElement e, std::uint32_t mode, bool zero_noop = false) {
  auto& p = std::get<DisplayElement::Fill>(e.v).params;
  p.overprint = true;
  p.overprint_mode = mode;
  p.overprint_mode_explicit = zero_noop;
  return e;
}

TEST(Overprint, CyanOverMagentaUnderModeOne) {
  Target t(10, 10, true);
  t.draw(cmyk_fill(rect_path(0, 0, 10, 10), 0, 1, 0, 0));
  expect_inks(t.inks(5, 5), {0, 1, 0, 0});
  t.draw(overprinted(cmyk_fill(rect_path(0, 0, 10, 10), 0.5, 0, 0, 0), 1));
  // Only cyan is non-zero in the new paint, so the magenta stays. Red is 255 * (1 - 0.5) = 127.5,
  // rounded to 128, and green is 255 * (1 - 1) = 0.
  expect_inks(t.inks(5, 5), {0.5f, 1, 0, 0});
  EXPECT_EQ(t.at(5, 5), (Rgba8{128, 0, 255, 255}));  // (0.5, 1, 0, 0) by the plain formula
}

TEST(Overprint, ModeZeroReplacesAllChannels) {
  Target t(10, 10, true);
  t.draw(cmyk_fill(rect_path(0, 0, 10, 10), 0, 1, 0, 0));
  t.draw(overprinted(cmyk_fill(rect_path(0, 0, 10, 10), 0.5, 0, 0, 0), 0));
  // The paint's zero magenta is written like any other value here, which removes the base.
  expect_inks(t.inks(5, 5), {0.5f, 0, 0, 0});
  EXPECT_EQ(t.at(5, 5), (Rgba8{128, 255, 255, 255}));
}

TEST(Overprint, ZeroInksUnderModeOne) {
  for (bool noop : {true, false}) {
    Target t(10, 10, true);
    t.draw(cmyk_fill(rect_path(0, 0, 10, 10), 0, 1, 0, 0));
    t.draw(overprinted(cmyk_fill(rect_path(0, 0, 10, 10), 0, 0, 0, 0), 1, noop));
    if (noop) {
      expect_inks(t.inks(5, 5), {0, 1, 0, 0});
      EXPECT_EQ(t.at(5, 5), (Rgba8{255, 0, 255, 255}));
    } else {
      // Channel by channel, mode 1 would keep every ink under a paint of zeros. Without the
      // explicit flag the paint counts as white instead and knocks the magenta out.
      expect_inks(t.inks(5, 5), {0, 0, 0, 0});
      EXPECT_EQ(t.at(5, 5), (Rgba8{255, 255, 255, 255}));
    }
  }
}

TEST(Overprint, SelectedChannelFiltersUnrecordedPixels) {
  // Pixels painted without ink records (side buffer 0) are multiplied by the
  // paint's inks: a yellow fill takes out blue only.
  Target t(10, 10, true);
  // Writes the pixmap directly instead of drawing, so the side buffer holds no inks for these
  // pixels.
  t.pixmap.fill(vorn_pixmill::Color::from_rgba8(200, 100, 50, 255));
  DisplayElement y = fill(rect_path(0, 0, 10, 10), 1, 1, 0);
  auto& p = std::get<DisplayElement::Fill>(y.v).params;
  p.color.cmyk = vorn_graphics::Cmyk{0, 0, 1, 0};
  // The bits run in CMYK order, so 4 selects yellow alone and 15 all four inks. Blue becomes 50 *
  // (1 - 1) = 0, while red and green are multiplied by 1.
  p.painted_channels = 4;
  p.overprint = true;
  t.draw(y);
  EXPECT_EQ(t.at(5, 5), (Rgba8{200, 100, 0, 255}));
}

TEST(Overprint, OverprintedGrayBecomesBlackInk) {
  Target t(10, 10, true);
  t.draw(cmyk_fill(rect_path(0, 0, 10, 10), 0, 1, 0, 0));
  DisplayElement g = fill(rect_path(0, 0, 10, 10), 0.3, 0.3, 0.3);
  // The equal components turn into black ink of 1 - 0.3 = 0.7. The visible value is 0.3 * 255 =
  // 76.5, rounded to 77.
  std::get<DisplayElement::Fill>(g.v).params.overprint = true;
  t.draw(g);
  // No spot colour under it: all four channels, the gray's own colour.
  expect_inks(t.inks(5, 5), {0, 0, 0, 0.7f});
  EXPECT_EQ(t.at(5, 5), (Rgba8{77, 77, 77, 255}));
  // Without a side buffer the gray is drawn as it is.
  Target plain(10, 10);
  plain.draw(g);
  EXPECT_EQ(plain.at(5, 5), (Rgba8{77, 77, 77, 255}));
}

TEST(Overprint, PromotedGrayOverASpotPixelSetsOnlyBlack) {
  Target t(10, 10, true);
  DisplayElement spot = fill(rect_path(0, 0, 10, 10), 0.7, 0.8, 1);
  auto& sp = std::get<DisplayElement::Fill>(spot.v).params;
  sp.painted_channels = 1;
  // These are the process inks that get recorded. The 0.2 magenta in cmyk belongs to the visible
  // colour only and must not appear in the side buffer.
  sp.color.reserved_cmyk = vorn_graphics::Cmyk{0.3, 0, 0, 0};
  sp.color.cmyk = vorn_graphics::Cmyk{0.3, 0.2, 0, 0};
  t.draw(spot);
  // Recorded without overprint: the process inks, and the spot mark.
  expect_inks(t.inks(5, 5), {0.3f, 0, 0, 0});
  ASSERT_TRUE(t.band.spot_mask);
  // The mask is stored row by row, so the index is y * width + x with a width of 10.
  EXPECT_EQ((*t.band.spot_mask)[5 * 10 + 5], 1);
  DisplayElement g = fill(rect_path(0, 0, 10, 10), 0.5, 0.5, 0.5);
  std::get<DisplayElement::Fill>(g.v).params.overprint = true;
  t.draw(g);
  // The spot mark limits the gray to the black channel, 1 - 0.5 = 0.5, and the cyan survives. On
  // an unmarked pixel the gray would replace all four inks.
  expect_inks(t.inks(5, 5), {0.3f, 0, 0, 0.5f});
}

TEST(Overprint, SpotPaintLeavesInksAndDarkensVisiblePixels) {
  Target t(10, 10, true);
  t.draw(cmyk_fill(rect_path(0, 0, 10, 10), 0, 1, 0, 0));
  DisplayElement s = fill(rect_path(0, 0, 10, 10), 0.5, 0.5, 0.5);
  auto& p = std::get<DisplayElement::Fill>(s.v).params;
  p.overprint = true;
  p.color.cmyk = vorn_graphics::Cmyk{0, 0, 0, 0.5};
  // With no process ink in the paint the record stays pure magenta. The visible pixel is still
  // multiplied by the black in cmyk: red and blue go from 255 to 127.5, rounded to 128, and green
  // stays 0.
  p.color.reserved_cmyk = vorn_graphics::Cmyk{0, 0, 0, 0};
  t.draw(s);
  expect_inks(t.inks(5, 5), {0, 1, 0, 0});
  EXPECT_EQ(t.at(5, 5), (Rgba8{128, 0, 128, 255}));
}

TEST(Overprint, DecisionTable) {
  struct Case {
    bool native;
    std::uint32_t mode;
    std::uint8_t painted;
    std::optional<vorn_graphics::Cmyk> cmyk, process;
    std::uint8_t blend;
    bool want;
  };
  // Native CMYK qualifies in mode 1, and in mode 0 only when the paint is pure black: 0.1 of cyan
  // beside the black is enough to refuse it. Other paints need either a selected channel or
  // process inks of their own, even if these are all zero; cmyk alone does not qualify. The last
  // row repeats the first with a blend mode other than 0, which rules the overprint path out.
  const Case cases[] = {
      {true, 1, 15, vorn_graphics::Cmyk{0.1, 0, 0, 1}, std::nullopt, 0, true},
      {true, 0, 15, vorn_graphics::Cmyk{0, 0, 0, 1}, std::nullopt, 0, true},
      {true, 0, 15, vorn_graphics::Cmyk{0.1, 0, 0, 1}, std::nullopt, 0, false},
      {false, 0, 4, std::nullopt, std::nullopt, 0, true},
      {false, 0, 0, vorn_graphics::Cmyk{0, 0, 0, 1}, vorn_graphics::Cmyk{0, 0, 0, 0}, 0, true},
      {false, 0, 0, vorn_graphics::Cmyk{0, 0, 0, 1}, std::nullopt, 0, false},
      {true, 1, 15, vorn_graphics::Cmyk{0.1, 0, 0, 1}, std::nullopt, 1, false},  // Multiply
  };
  for (const Case& c : cases) {
    OverprintPaint p;
    p.overprint = true;
    p.native_cmyk = c.native;
    p.overprint_mode = c.mode;
    p.painted_channels = c.painted;
    p.color.cmyk = c.cmyk;
    p.color.reserved_cmyk = c.process;
    p.blend_mode = c.blend;
    EXPECT_EQ(goes_to_overprint(p, true), c.want);
    // With false as the second argument no row qualifies, whatever its paint.
    EXPECT_FALSE(goes_to_overprint(p, false));
  }
}

// A clip mask of another size than the target lets nothing through, on
// the overprint road as on the rasterizer's: neither the overprinted fill
// nor the record of a plain one reaches the target or its side buffer.
TEST(Overprint, AClipMaskOfAnotherSizeLetsNothingThrough) {
  for (bool overprint : {true, false}) {
    Target t(10, 10, true);
    t.draw(cmyk_fill(rect_path(0, 0, 10, 10), 1, 0, 0, 0));
    std::optional<vorn_pixmill::Mask> other = vorn_pixmill::Mask::make(5, 5);
    ASSERT_TRUE(other);
    // Full coverage, so that nothing but the mask's size can hold the paint back.
    std::fill(other->data_mut().begin(), other->data_mut().end(), std::uint8_t{255});
    // Set after the cyan base is drawn, which therefore covers the whole target.
    t.band.clip = ClipMask{std::move(*other), ClipRect{0, 0, 5, 5}};
    DisplayElement magenta = cmyk_fill(rect_path(0, 0, 10, 10), 0, 1, 0, 0);
    if (overprint) magenta = overprinted(std::move(magenta), 1);
    t.draw(magenta);
    // The first point lies inside the 5 x 5 mask and the second outside it. Both must stay cyan,
    // so the mask is not applied even to the part it covers.
    for (const auto& [x, y] : {std::pair{2u, 2u}, {7u, 7u}}) {
      expect_inks(t.inks(x, y), {1, 0, 0, 0});
      EXPECT_EQ(t.at(x, y), (Rgba8{0, 255, 255, 255})) << "overprint " << overprint;
    }
  }
}

TEST(Overprint, BandedPageKeepsSideBuffers) {
  // Magenta overprinted in mode 1 on cyan: blue where they meet, on every
  // band of a page rendered in several bands.
  DisplayList list;
  list.push(cmyk_fill(rect_path(0, 0, 40, 300), 1, 0, 0, 0));
  // Covers x from 20 to 40 only, so x = 10 shows plain cyan and x = 30 the overlap. A magenta that
  // replaced the cyan would show there as (255, 0, 255).
  list.push(overprinted(cmyk_fill(rect_path(20, 0, 40, 300), 0, 1, 0, 0), 1));
  auto log = std::make_shared<render_test::SinkLog>();
  render_test::RecordingSink sink(log);
  const vorn_graphics::IccCache cache;
  const vorn_graphics::LayerSet layers;
  ASSERT_TRUE(render_banded_to_sink(40, 300, 128, list, sink, 72, cache, false, layers));
  // With bands of 128 rows, these rows fall in the first, second and third band.
  for (std::uint32_t y : {5u, 150u, 290u}) {
    EXPECT_EQ(render_test::pixel_at(log->rgba, 40, 10, y), (Rgba8{0, 255, 255, 255}));
    EXPECT_EQ(render_test::pixel_at(log->rgba, 40, 30, y), (Rgba8{0, 0, 255, 255}));
  }
}

}  // namespace
