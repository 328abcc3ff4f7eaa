/*
 * Checks the functions that turn a display list into RGBA pixels: whole pages, zoomed viewports,
 * single bands and cancellable renders. Most tests render the small list from region_page and
 * probe pixels just inside or outside its boxes, or compare two renderers byte for byte. The
 * region functions take a prepared list, which has to be made from the same display list that is
 * passed beside it. The last tests look at the data computed before drawing, namely viewport
 * epochs and the colour cache.
 */
#include "render/region_render.h"

#include <gtest/gtest.h>

#include "graphics/icc.h"
#include "graphics/layer_set.h"
#include "render_test_util.h"

namespace {

using namespace vorn_render;
using namespace vorn_render;
using render_test::pixel_at;
using render_test::Rgba8;
using vorn_graphics::DisplayElement;
using vorn_graphics::DisplayList;

// Coordinates are device pixels, so the resolution passed to a renderer does not move the boxes.
// The green of 0.5 comes out as 128.
DisplayList region_page() {
  DisplayList list;
  list.push(render_test::fill(render_test::rect_path(100, 200, 120, 230), 0, 0.5, 0));
  list.push(render_test::fill(render_test::rect_path(300, 400, 310, 410), 1, 0, 0));
  return list;
}

TEST(RegionRender, WholePageSizesAndUndrawnPixels) {
  const DisplayList empty;
  const auto page = render_to_rgba(empty, 612, 792, nullptr, false, 72);
  ASSERT_EQ(page.size(), 612u * 792 * 4);
  for (std::size_t i = 0; i < page.size(); i += 4) {
    // Passing a width of 1 and row 0 makes the x argument a plain pixel index, so one loop walks
    // the whole page.
    ASSERT_EQ(pixel_at(page, 1, static_cast<std::uint32_t>(i / 4), 0), (Rgba8{255, 255, 255, 0}));
  }
  // A page with no width or no height gives an empty buffer from either renderer.
  EXPECT_TRUE(render_to_rgba(empty, 0, 10, nullptr, false, 72).empty());
  EXPECT_TRUE(render_to_rgba_viewport(empty, 10, 0, nullptr, false, 72).empty());
}

TEST(RegionRender, ViewportRendererGivesTheBandedPixels) {
  const DisplayList list = region_page();
  // 816 x 1056 is rendered in 5 bands by both renderers.
  const auto banded = render_to_rgba(list, 816, 1056, nullptr, false, 96);
  const auto viewport = render_to_rgba_viewport(list, 816, 1056, nullptr, false, 96);
  ASSERT_EQ(banded.size(), viewport.size());
  EXPECT_TRUE(banded == viewport);
  EXPECT_EQ(pixel_at(banded, 816, 110, 215), (Rgba8{0, 128, 0, 255}));
  EXPECT_EQ(pixel_at(banded, 816, 305, 405), (Rgba8{255, 0, 0, 255}));
  // The green box starts at x = 100, so column 99 is the last one left of it and must stay
  // transparent.
  EXPECT_EQ(pixel_at(banded, 816, 99, 215).a, 0);
}

// Hidden optional content that reaches the top region only still sets the
// clip of the regions below it, as it does for bands.
TEST(RegionRender, HiddenOptionalContentClipsEveryRegion) {
  const DisplayList list = render_test::hidden_clip_then_fill(816, 1056);
  const auto banded = render_to_rgba(list, 816, 1056, nullptr, false, 96);
  const auto viewport = render_to_rgba_viewport(list, 816, 1056, nullptr, false, 96);
  ASSERT_EQ(banded.size(), viewport.size());
  EXPECT_TRUE(banded == viewport);
  // The clip leaves rows 0 to 19 visible, so 19 and 20 test its edge. Row 1055 is in the last
  // region, which the hidden content does not reach, and it would turn blue if the clip were kept
  // for the top region alone.
  for (std::uint32_t y : {0u, 19u}) EXPECT_EQ(pixel_at(viewport, 816, 400, y), (Rgba8{0, 0, 255, 255})) << y;
  for (std::uint32_t y : {20u, 300u, 1055u}) EXPECT_EQ(pixel_at(viewport, 816, 400, y).a, 0) << y;
}

TEST(RegionRender, DegenerateRequests) {
  const DisplayList list = region_page();
  const PreparedDisplayList prepared = prepare_display_list(list);
  EXPECT_TRUE(render_region_prepared_parallel(list, prepared, 0, 50, nullptr, Viewport{0, 0, 10, 10}, 72, nullptr,
                                              false)
                  .empty());
  // An empty viewport is treated differently from an empty target: the output keeps its 20 x 30
  // size and is filled with opaque white, where undrawn pixels of a normal render have alpha 0.
  const auto white =
      render_region_prepared_parallel(list, prepared, 20, 30, nullptr, Viewport{0, 0, 0, 10}, 72, nullptr, false);
  EXPECT_EQ(white, std::vector<std::uint8_t>(20 * 30 * 4, 255));
}

TEST(RegionRender, ZoomedViewportScalesAndCulls) {
  const DisplayList list = region_page();
  const PreparedDisplayList prepared = prepare_display_list(list);
  ASSERT_EQ(prepared.bboxes.size(), 2u);
  // Device (100, 200) .. (150, 250) at 200 x 200 pixels: scale 4.
  const auto out =
      render_region_prepared(list, prepared, 200, 200, nullptr, Viewport{100, 200, 50, 50}, 72, nullptr, false);
  ASSERT_EQ(out.size(), 200u * 200 * 4);
  EXPECT_EQ(pixel_at(out, 200, 40, 60), (Rgba8{0, 128, 0, 255}));   // inside the green box (x < 120, y < 230)
  // This is the last pixel inside the box in both directions: 100 + 79 / 4 = 119.75 and 200 + 119
  // / 4 = 229.75.
  EXPECT_EQ(pixel_at(out, 200, 79, 119), (Rgba8{0, 128, 0, 255}));
  EXPECT_EQ(pixel_at(out, 200, 81, 60).a, 0);                        // x = 120.25
  EXPECT_EQ(pixel_at(out, 200, 40, 121).a, 0);                       // y = 230.25
  // The parallel renderer (200 rows: one band) gives the same picture.
  EXPECT_EQ(out, render_region_prepared_parallel(list, prepared, 200, 200, nullptr, Viewport{100, 200, 50, 50}, 72,
                                                 nullptr, false));
}

TEST(RegionRender, CancelledRendersGiveNothing) {
  const DisplayList list = region_page();
  const PreparedDisplayList prepared = prepare_display_list(list);
  // The flag is already set before the render starts, so the outcome does not depend on timing.
  // Clearing it afterwards shows that the same call then delivers the full page.
  std::atomic<bool> cancel{true};
  EXPECT_FALSE(render_region_prepared_parallel_cancellable(list, prepared, 816, 1056, nullptr,
                                                           Viewport{0, 0, 816, 1056}, 72, nullptr, false, cancel));
  cancel = false;
  auto done = render_region_prepared_parallel_cancellable(list, prepared, 816, 1056, nullptr,
                                                          Viewport{0, 0, 816, 1056}, 72, nullptr, false, cancel);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->size(), 816u * 1056 * 4);
}

TEST(RegionRender, SingleBandRows) {
  const DisplayList list = region_page();
  const PreparedDisplayList prepared = prepare_display_list(list);
  // 300 rows in bands of 128: the last band delivers 44 rows.
  const auto last = render_region_single_band(list, prepared, 400, 300, 2, Viewport{0, 0, 400, 300}, 72, 128, 3,
                                              nullptr, nullptr, false);
  EXPECT_EQ(last.size(), 44u * 400 * 4);
  const auto band1 = render_region_single_band(list, prepared, 400, 300, 1, Viewport{0, 0, 400, 300}, 72, 128, 3,
                                               nullptr, nullptr, false);
  ASSERT_EQ(band1.size(), 128u * 400 * 4);
  // The buffer starts at the band's own first row, page row 128, so page row 215 is row 87 here.
  EXPECT_EQ(pixel_at(band1, 400, 110, 215 - 128), (Rgba8{0, 128, 0, 255}));
}

TEST(RegionRender, ViewportEpochsAndImageCache) {
  DisplayList list = region_page();
  list.push(DisplayElement::InitClip{});
  list.push(DisplayElement::ErasePage{});
  const auto bboxes = precompute_full_bboxes(list.elements, 72);
  const auto epochs = build_viewport_epochs(list.elements, bboxes);
  ASSERT_EQ(epochs.size(), 2u);
  // The box is the union of the two fills: the top left corner (100, 200) comes from the green one
  // and the bottom right corner (310, 410) from the red one.
  EXPECT_EQ(epochs[0], (ViewportEpoch{true, 100, 200, 310, 410, 0, 2, false}));
  // The second epoch paints nothing and so has no box, but it must still record the erase.
  EXPECT_FALSE(epochs[1].has_bbox);
  EXPECT_TRUE(epochs[1].erased);
}

TEST(RegionRender, ColourCacheRegistersTheCmykProfileOnlyWhenReadable) {
  const DisplayList list;
  // Three bytes are too short for an ICC profile, whose header alone takes 128, so no CMYK key may
  // be registered.
  auto junk = std::make_shared<const vorn_graphics::Bytes>(vorn_graphics::Bytes{1, 2, 3});
  const vorn_graphics::IccCache cache = build_icc_cache_for_list(list, junk, false);
  EXPECT_FALSE(cache.system_cmyk_key());
  EXPECT_FALSE(cache.output_intent_active);
  // The output intent flag follows the last argument, even when there is no profile at all.
  EXPECT_TRUE(build_icc_cache_for_list(list, nullptr, true).output_intent_active);
}

}  // namespace
