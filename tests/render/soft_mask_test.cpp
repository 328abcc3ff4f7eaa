/*
 * Checks soft masks at two levels. The first tests call the byte helpers directly: compositing a
 * mask pixel over its backdrop, turning it into one mask byte, and mixing by such a byte. The
 * later ones draw whole elements built by masked() on small targets and read pixels back; the
 * content there is a red square, so the red that arrives shows how much the mask let through. The
 * cache tests also look into mask_cache, which copies of an element share, and there each draw
 * depends on what the draw before it stored.
 */
#include "render/soft_mask.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "render/transparency.h"
#include "transparency_test_util.h"

namespace {

using namespace vorn_render;
using namespace vorn_render;
using render_test::fill;
using render_test::rect_path;
using render_test::Rgba8;
using transparency_test::Target;
using vorn_graphics::DisplayElement;
using vorn_graphics::DisplayList;
using vorn_graphics::SoftMaskParams;

// A backdrop of nullopt leaves unpainted mask areas at luminance 0. The box stays at its default
// here, since masked() sets it.
SoftMaskParams lum_params(std::optional<std::array<double, 3>> backdrop, bool invert = false) {
  SoftMaskParams p;
  p.luminosity = true;
  p.backdrop = backdrop;
  p.invert_transfer = invert;
  return p;
}

// The bbox argument replaces whatever box p carries. The content is opaque red over 0 to 20 on
// both axes, so a smaller box or a mask value below 255 is what cuts it down.
DisplayElement::SoftMasked masked(SoftMaskParams p, vorn_graphics::Rect4 bbox, DisplayList mask) {
  DisplayElement::SoftMasked s;
  s.params = p;
  s.params.bbox = bbox;
  s.mask = std::move(mask);
  s.content.push(fill(rect_path(0, 0, 20, 20), 1, 0, 0));
  return s;
}

TEST(SoftMask, ExtractedValues) {
  struct Case {
    SoftMaskParams params;
    std::array<std::uint8_t, 4> px;
    std::uint8_t want;
  };
  // Left at its defaults, this reads the pixel's alpha and ignores its colour: 77 comes out as 77,
  // and the inverted twin gives 255 - 77 = 178.
  SoftMaskParams alpha;
  SoftMaskParams alpha_inv;
  alpha_inv.invert_transfer = true;
  const Case cases[] = {
      {lum_params(std::nullopt), {128, 128, 128, 255}, 128},
      {lum_params(std::nullopt), {255, 255, 255, 255}, 255},
      {lum_params(std::nullopt), {255, 0, 0, 255}, 54},                // 0.2126 * 255 + 0.5
      {lum_params(std::array<double, 3>{1, 1, 1}), {0, 0, 0, 0}, 255},  // the backdrop's luminance
      {lum_params(std::array<double, 3>{1, 1, 1}), {0, 0, 0, 128}, 127},  // k = 127 * 255 / 255
      {lum_params(std::nullopt), {0, 0, 0, 0}, 0},
      {lum_params(std::nullopt, true), {128, 128, 128, 255}, 127},
      {alpha, {10, 20, 30, 77}, 77},
      {alpha_inv, {10, 20, 30, 77}, 178},
  };
  for (const Case& c : cases) {
    std::uint8_t out = 0;
    // One RGBA pixel of four bytes goes in and one mask byte comes out, so the output span has
    // length 1.
    extract_soft_mask_values(c.px, std::span<std::uint8_t>(&out, 1), c.params);
    EXPECT_EQ(out, c.want) << int{c.px[0]} << "," << int{c.px[3]};
  }
}

TEST(SoftMask, OutsideValueAndMixing) {
  EXPECT_EQ(soft_mask_outside_value(lum_params(std::array<double, 3>{1, 1, 1})), 255);
  EXPECT_EQ(soft_mask_outside_value(lum_params(std::array<double, 3>{0, 0, 0}, true)), 255);
  EXPECT_EQ(soft_mask_outside_value(lum_params(std::nullopt)), 0);
  SoftMaskParams alpha;
  EXPECT_EQ(soft_mask_outside_value(alpha), 0);
  alpha.invert_transfer = true;
  EXPECT_EQ(soft_mask_outside_value(alpha), 255);
  // The last argument weighs the second against the first: (0 * 127 + 255 * 128) / 255 = 128. The
  // next line swaps the ends and gets 127, and equal ends stay put at 40 whatever the weight.
  EXPECT_EQ(soft_mask_mix_byte(0, 255, 0, 128), 128);
  EXPECT_EQ(soft_mask_mix_byte(255, 0, 255, 128), 127);
  EXPECT_EQ(soft_mask_mix_byte(40, 40, 40, 200), 40);
  // Over the backdrop colour before extraction.
  std::vector<std::uint8_t> px{0, 0, 0, 0, 100, 0, 0, 128};
  // Pixels are premultiplied, so the backdrop is added by the alpha left over. The clear pixel
  // becomes the backdrop itself, with 0.5 rounding to 128. In the second, 127 parts are left: red
  // 100 + 127 = 227, green 128 * 127 / 255 = 64, and alpha ends at 255.
  composite_mask_over_backdrop(px, lum_params(std::array<double, 3>{1, 0.5, 0}));
  EXPECT_EQ(px, (std::vector<std::uint8_t>{255, 128, 0, 255, 227, 64, 0, 255}));
}

TEST(SoftMask, EmptyMaskListsUseTheOutsideValue) {
  struct Case {
    SoftMaskParams params;
    Rgba8 want;
  };
  SoftMaskParams alpha, alpha_inv;
  alpha_inv.invert_transfer = true;
  const Case cases[] = {
      {lum_params(std::array<double, 3>{1, 1, 1}), {255, 0, 0, 255}},
      {alpha, {0, 0, 0, 0}},
      {alpha_inv, {255, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    Target t(20, 20);
    // With no mask elements, the outside value covers the whole box: 255 shows the red in full, 0
    // shows nothing. Outside the box the content stays hidden even when that value is 255.
    t.draw(masked(c.params, {2, 2, 18, 18}, {}));
    EXPECT_EQ(t.at(10, 10), c.want);
    EXPECT_EQ(t.at(1, 1), (Rgba8{0, 0, 0, 0}));  // outside the masked box
  }
  // An empty or outside box draws nothing, whatever the outside value.
  Target t(20, 20);
  t.draw(masked(lum_params(std::array<double, 3>{1, 1, 1}), {30, 30, 40, 40}, {}));
  EXPECT_EQ(t.at(10, 10), (Rgba8{0, 0, 0, 0}));
}

TEST(SoftMask, LuminosityMaskMasksTheContent) {
  DisplayList mask;
  mask.push(fill(rect_path(0, 0, 10, 20), 1, 1, 1));
  mask.push(fill(rect_path(10, 0, 20, 20), 0.5019607843, 0.5019607843, 0.5019607843));  // gray 128
  Target t(20, 20);
  t.draw(fill(rect_path(0, 0, 20, 20), 0, 0, 1));
  t.draw(masked(lum_params(std::nullopt), {0, 0, 20, 20}, mask));
  EXPECT_EQ(t.at(5, 5), (Rgba8{255, 0, 0, 255}));
  // Gray 128 lets 128 / 255 of the red through and leaves 127 / 255 of the blue below, while the
  // opaque target keeps alpha 255.
  EXPECT_EQ(t.at(15, 5), (Rgba8{128, 0, 127, 255}));
}

TEST(SoftMask, CachedMaskIsReusedAtTheSameScaleAndRenderedAgainAtAnother) {
  DisplayList mask;
  mask.push(fill(rect_path(0, 0, 20, 20), 1, 1, 1));
  const DisplayElement e = masked(lum_params(std::nullopt), {0, 0, 20, 20}, mask);
  const auto& sm = std::get<DisplayElement::SoftMasked>(e.v);
  Target t(20, 20);
  t.draw(e);
  // The slot has two layers: an engaged optional means an outcome was stored, and the pointer
  // inside it is null when the mask had nothing to draw. Both must hold before the raster is read.
  ASSERT_TRUE(sm.mask_cache->slot && *sm.mask_cache->slot);
  EXPECT_EQ((*sm.mask_cache->slot)->scale[0], 1.0f);
  // A stored raster is used as it is: clearing it hides the content.
  std::fill((*sm.mask_cache->slot)->data.begin(), (*sm.mask_cache->slot)->data.end(), std::uint8_t{0});
  Target again(20, 20);
  again.draw(e);
  EXPECT_EQ(again.at(10, 10), (Rgba8{0, 0, 0, 0}));
  // Another scale renders the mask afresh and replaces it.
  Target zoomed(40, 40);
  // Geometry follows the scale: pixel 20,20 is outside the 20 unit square at scale 1 but in its
  // middle at scale 2. Red there also proves that the zeroed raster was not used.
  zoomed.ctx.scale_x = zoomed.ctx.scale_y = 2.0f;
  zoomed.draw(e);
  EXPECT_EQ(zoomed.at(20, 20), (Rgba8{255, 0, 0, 255}));
  EXPECT_EQ((*sm.mask_cache->slot)->scale[0], 2.0f);
  // Copies of the element share the slot.
  const DisplayElement copy = e;
  EXPECT_EQ(std::get<DisplayElement::SoftMasked>(copy.v).mask_cache, sm.mask_cache);
}

TEST(SoftMask, MaskOutsideItsClipBoxTakesTheOutsideValue) {
  DisplayList mask;
  mask.push(fill(rect_path(0, 0, 5, 5), 0, 0, 0));
  SoftMaskParams p = lum_params(std::array<double, 3>{1, 1, 1});
  // The only mask fill ends at 5 and the clip starts at 10, so nothing of the mask can be painted.
  p.clip_bounds = vorn_graphics::Rect4{10, 10, 20, 20};
  const DisplayElement e = masked(p, {0, 0, 20, 20}, mask);
  Target t(20, 20);
  t.draw(e);
  EXPECT_EQ(t.at(2, 2), (Rgba8{255, 0, 0, 255}));  // L = 255 even under the black mask fill
  const auto& sm = std::get<DisplayElement::SoftMasked>(e.v);
  ASSERT_TRUE(sm.mask_cache->slot);
  // The slot is engaged but holds null: the empty outcome is itself cached.
  EXPECT_FALSE(*sm.mask_cache->slot);
}

TEST(SoftMask, MaskTooLargeToCacheIsRenderedForTheRegion) {
  // 9000 x 9000 page pixels exceed the cached raster's limit; the mask must
  // still apply (an alpha mask: outside it the content would vanish).
  DisplayList mask;
  // Black would hide everything in a luminosity mask, but an alpha mask counts coverage alone, so
  // this fill shows the content in full.
  mask.push(fill(rect_path(0, 0, 9000, 9000), 0, 0, 0));
  SoftMaskParams p;
  const DisplayElement e = masked(p, {0, 0, 20, 20}, mask);
  Target t(20, 20);
  t.draw(e);
  EXPECT_EQ(t.at(10, 10), (Rgba8{255, 0, 0, 255}));
  const auto& sm = std::get<DisplayElement::SoftMasked>(e.v);
  EXPECT_FALSE(sm.mask_cache->slot.has_value());  // not stored as empty
}

TEST(SoftMask, ElementNestedInItsOwnListsDoesNotWaitForItself) {
  DisplayList mask;
  mask.push(fill(rect_path(0, 0, 20, 20), 1, 1, 1));
  DisplayElement e = masked(lum_params(std::nullopt), {0, 0, 20, 20}, mask);
  // Taken before the lists grow, the copy holds only the plain mask and content, so the nesting
  // ends after one level. The shared cache is what makes the inner draw meet the slot the outer
  // one is working on.
  const DisplayElement copy = e;  // shares the mask cache
  auto& sm = std::get<DisplayElement::SoftMasked>(e.v);
  sm.mask.push(copy);
  sm.content.push(copy);
  auto done = std::async(std::launch::async, [&] {
    Target t(20, 20);
    t.draw(e);
    return t.at(10, 10);
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const Rgba8 px = done.get();
  EXPECT_GT(px.r, 0);
  EXPECT_EQ(px.g, 0);
}

TEST(SoftMask, SimpleNativeCmykContent) {
  DisplayList ok;
  ok.push(transparency_test::cmyk_fill(rect_path(0, 0, 1, 1), 1, 0, 0, 0));
  ok.push(DisplayElement::InitClip{});
  DisplayList half = ok;
  // The lists are separate copies, so lowering the alpha here leaves ok opaque.
  std::get<DisplayElement::Fill>(half.elements[0].v).params.alpha = 0.5;
  DisplayList rgb;
  rgb.push(fill(rect_path(0, 0, 1, 1), 1, 0, 0));
  EXPECT_TRUE(content_list_is_simple_native_cmyk(ok));
  EXPECT_FALSE(content_list_is_simple_native_cmyk(half));
  EXPECT_FALSE(content_list_is_simple_native_cmyk(rgb));
  EXPECT_FALSE(content_list_is_simple_native_cmyk(DisplayList{}));
}

TEST(SoftMask, ContentBoxFollowsClipsInTheMaskList) {
  DisplayList mask;
  mask.push(render_test::clip(rect_path(0, 0, 10, 10)));
  // The clip cuts this fill to 5 to 10. After InitClip the next fill counts in full, and the union
  // of both is 5,5 to 70,70.
  mask.push(fill(rect_path(5, 5, 50, 50), 1, 1, 1));
  mask.push(DisplayElement::InitClip{});
  mask.push(fill(rect_path(60, 60, 70, 70), 1, 1, 1));
  const auto b = soft_mask_content_box(mask);
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, (BBox2D{5, 5, 70, 70}));
  DisplayList outside;
  outside.push(render_test::clip(rect_path(0, 0, 10, 10)));
  // This fill misses the clip altogether, which gives no box rather than an empty one.
  outside.push(fill(rect_path(20, 20, 30, 30), 1, 1, 1));
  EXPECT_FALSE(soft_mask_content_box(outside));
}

// The rasters of a soft mask are lent again to the next one of the size:
// each starts as it should, the mask transparent and the content a copy of
// its target, whatever the last one left in them.
TEST(SoftMask, RastersLentAgainStartAfresh) {
  DisplayList left, right;
  left.push(fill(rect_path(0, 0, 10, 20), 1, 1, 1));
  // The black sliver stretches the mask's extent to the full 20 pixels, so both masks need rasters
  // of one size. Its luminance of 0 equals the outside value and changes no result.
  left.push(fill(rect_path(19, 0, 20, 20), 0, 0, 0));
  right.push(fill(rect_path(0, 0, 1, 20), 0, 0, 0));
  right.push(fill(rect_path(10, 0, 20, 20), 1, 1, 1));
  // From the second run on, the left mask too follows a draw that used the other one.
  for (int run = 0; run < 3; ++run) {
    Target t(20, 20);
    t.draw(fill(rect_path(0, 0, 20, 20), 0, 0, 1));
    t.draw(masked(lum_params(std::nullopt), {0, 0, 20, 20}, left));
    EXPECT_EQ(t.at(5, 5), (Rgba8{255, 0, 0, 255})) << run;
    EXPECT_EQ(t.at(15, 5), (Rgba8{0, 0, 255, 255})) << run;
    Target u(20, 20);
    // Green instead of blue: blue left in a content raster by the first target would show up in
    // the pixels checked below.
    u.draw(fill(rect_path(0, 0, 20, 20), 0, 1, 0));
    u.draw(masked(lum_params(std::nullopt), {0, 0, 20, 20}, right));
    EXPECT_EQ(u.at(5, 5), (Rgba8{0, 255, 0, 255})) << run << ": the first mask's white is not this one's";
    EXPECT_EQ(u.at(15, 5), (Rgba8{255, 0, 0, 255})) << run;
  }
}

}  // namespace
