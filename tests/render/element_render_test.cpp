/*
 * Draws single elements into a small pixmap and checks the pixels that come out. A helper target
 * bundles the pixmap, the band state, the context and the layer set, so elements drawn one after
 * another share the clip that earlier ones left behind. Most checks read the alpha of chosen
 * pixels or count the pixels that are not fully transparent, which turns clip rectangles into
 * plain areas. The last test covers images whose converted pixels may be kept between draws.
 */
#include "render/element_render.h"

#include <gtest/gtest.h>

#include "graphics/display_list.h"
#include "graphics/layer_set.h"
#include "pixmill/pixmap.h"
#include "render_test_util.h"

namespace {

using namespace vorn_render;
using namespace vorn_render;
using vorn_geometry::ClosePath;
using vorn_geometry::LineTo;
using vorn_geometry::MoveTo;
using vorn_graphics::DisplayElement;
using vorn_graphics::PsPath;

// A 60 x 60 target at the page origin; every element drawn in order.
struct ElementTarget {
  vorn_pixmill::Pixmap pixmap = *vorn_pixmill::Pixmap::make(60, 60);
  BandState band;
  RenderContext ctx;
  vorn_graphics::LayerSet layers;
  // The context points at the layer set of this same object, so overrides set after construction
  // are seen by later draws. A copied target would still point at the layers of its source.
  ElementTarget() {
    ctx.width = 60;
    ctx.height = 60;
    ctx.dpi = 72;
    ctx.layers = &layers;
  }
  void draw(const DisplayElement& e) { render_element(pixmap, band, e, ctx); }
  std::uint8_t alpha(std::uint32_t x, std::uint32_t y) const { return pixmap.pixel(x, y).a; }
  std::size_t drawn() const {
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < 60; ++y)
      for (std::uint32_t x = 0; x < 60; ++x) n += alpha(x, y) != 0;
    return n;
  }
};

TEST(ElementRender, DegenerateFillsDrawALineOrNothing) {
  ElementTarget line;
  // Without anti-aliasing a covered pixel is fully opaque, so the checks can ask for exactly 255
  // on row 20, whose centre is at 20.5.
  line.ctx.no_aa = true;
  line.draw(render_test::fill(PsPath{MoveTo{10, 20.5}, LineTo{50, 20.5}}, 0, 0, 0));
  EXPECT_EQ(line.alpha(30, 20), 255);
  EXPECT_EQ(line.alpha(30, 22), 0);
  ElementTarget point;
  point.draw(render_test::fill(PsPath{MoveTo{10, 20}, LineTo{10, 20}, ClosePath{}}, 0, 0, 0));
  EXPECT_EQ(point.drawn(), 0u);
}

TEST(ElementRender, EvenOddAndNonZeroStars) {
  // The outline crosses itself and winds twice around the middle. Two is not zero, so the non-zero
  // rule fills the pentagon, but it is even, so the even-odd rule leaves a hole. The points of the
  // star are wound once and filled by both.
  const PsPath star{MoveTo{30, 2}, LineTo{47, 55}, LineTo{2, 22}, LineTo{58, 22}, LineTo{13, 55}, ClosePath{}};
  ElementTarget nz, eo;
  nz.draw(render_test::fill(star, 0, 0, 0, vorn_graphics::kNonZero));
  eo.draw(render_test::fill(star, 0, 0, 0, vorn_graphics::kEvenOdd));
  EXPECT_EQ(nz.alpha(30, 30), 255);  // the pentagon in the middle
  EXPECT_EQ(eo.alpha(30, 30), 0);
  EXPECT_EQ(eo.alpha(30, 10), 255);  // a point of the star
}

TEST(ElementRender, ErasePageClearsPixelsAndClip) {
  ElementTarget t;
  t.draw(render_test::clip(render_test::rect_path(0, 0, 10, 10)));
  t.draw(render_test::fill(render_test::rect_path(0, 0, 60, 60), 1, 0, 0));
  EXPECT_EQ(t.drawn(), 100u);
  t.draw(DisplayElement::ErasePage{});
  EXPECT_EQ(t.drawn(), 0u);
  // The clip variant is back at its first alternative, so the 10 by 10 clip no longer limits later
  // elements.
  EXPECT_EQ(t.band.clip.index(), 0u);
  t.draw(DisplayElement::Text{});
  EXPECT_EQ(t.drawn(), 0u);
}

TEST(ElementRender, HiddenOptionalContentStillClips) {
  ElementTarget t;
  DisplayElement::OptionalContent oc;
  oc.visibility.v = vorn_graphics::OcgVisibility::Single{7, false};
  oc.content.push(render_test::clip(render_test::rect_path(0, 0, 20, 20)));
  oc.content.push(render_test::fill(render_test::rect_path(0, 0, 60, 60), 0, 1, 0));
  t.draw(oc);
  EXPECT_EQ(t.drawn(), 0u);
  // The fill covers the whole target, but the clip from the hidden content is still in the band
  // state and leaves 20 * 20 = 400 pixels.
  t.draw(render_test::fill(render_test::rect_path(0, 0, 60, 60), 0, 0, 1));
  EXPECT_EQ(t.drawn(), 400u);
  // An override makes the same content visible.
  ElementTarget shown;
  // The key equals the id in the visibility of the element, and the override wins over the false
  // stored there.
  shown.layers.overrides[7] = true;
  shown.draw(oc);
  EXPECT_EQ(shown.drawn(), 400u);
}

TEST(ElementRender, StrokeAdjustmentOnlyNearUnitScale) {
  // A line of width 1 at y = 10.2 lands on row 10 alone once adjusted.
  auto line = [](double scale) {
    // Path and width are divided by the scale that the matrix multiplies back, so both lines have
    // the same device position and width. Only the scale differs, for example 5.1 * 2 = 10.2.
    // Unadjusted, the line covers y from 9.7 to 10.7 and touches row 9.
    DisplayElement e = render_test::stroke(PsPath{MoveTo{5 / scale, 10.2 / scale}, LineTo{50 / scale, 10.2 / scale}},
                                           1 / scale, 0, 0, 0);
    auto& s = std::get<DisplayElement::Stroke>(e.v);
    s.params.stroke_adjust = true;
    s.params.ctm = {scale, 0, 0, scale, 0, 0};
    return e;
  };
  ElementTarget unit, doubled;
  unit.draw(line(1));
  doubled.draw(line(2));
  EXPECT_EQ(unit.alpha(30, 10), 255);
  EXPECT_EQ(unit.alpha(30, 9), 0);
  EXPECT_EQ(unit.alpha(30, 11), 0);
  EXPECT_GT(doubled.alpha(30, 9) + doubled.alpha(30, 11), 0);  // not moved: it straddles rows
}

TEST(ElementRender, DashedStrokesLeaveGaps) {
  ElementTarget t;
  t.ctx.no_aa = true;
  DisplayElement e = render_test::stroke(PsPath{MoveTo{0, 30.5}, LineTo{60, 30.5}}, 2, 0, 0, 0);
  // The pattern repeats every 15 units: drawn from 0 to 10, a gap from 10 to 15, then drawn again
  // up to 25. The samples at 5, 12 and 17 fall into these three stretches.
  std::get<DisplayElement::Stroke>(e.v).params.dash = {10, 5};
  t.draw(e);
  EXPECT_EQ(t.alpha(5, 30), 255);
  EXPECT_EQ(t.alpha(12, 30), 0);
  EXPECT_EQ(t.alpha(17, 30), 255);
}

TEST(ElementRender, GroupsKeepTheirClipsToThemselves) {
  ElementTarget t;
  t.draw(render_test::clip(render_test::rect_path(0, 0, 30, 60)));
  DisplayElement::Group g;
  g.params.bbox = {0, 0, 60, 60};
  g.content.push(render_test::clip(render_test::rect_path(0, 0, 60, 10)));
  g.content.push(render_test::fill(render_test::rect_path(0, 0, 60, 60), 1, 0, 0));
  t.draw(g);
  // The outer clip is 30 wide and the inner one 10 high, so 30 * 10 pixels remain. After the group
  // the outer clip alone gives 30 * 60 = 1800.
  EXPECT_EQ(t.drawn(), 300u);  // both clips
  t.draw(render_test::fill(render_test::rect_path(0, 0, 60, 60), 1, 0, 0));
  EXPECT_EQ(t.drawn(), 1800u);  // only the outer clip
}

TEST(ElementRender, TransformMapsDevicePointsIntoTheTarget) {
  RenderContext ctx;
  ctx.offset_x = 100;
  ctx.offset_y = 200;
  ctx.scale_x = 4;
  ctx.scale_y = 2;
  // The offset is taken off before scaling: (110 - 100) * 4 = 40 and (205 - 200) * 2 = 10.
  const auto t = ctx.transform({1, 0, 0, 1, 110, 205});
  EXPECT_FLOAT_EQ(t.translate_x, 40);
  EXPECT_FLOAT_EQ(t.translate_y, 10);
  EXPECT_FLOAT_EQ(t.scale_x, 4);
  EXPECT_FLOAT_EQ(t.scale_y, 2);
}

}  // namespace

namespace {

// An image whose drawn pixels are kept for the next draw of the same
// samples at the same size: the same samples shown again come out the same
// (also enlarged with interpolation, resampled once); samples made anew,
// even at an address that freed ones had, are converted anew; other
// contents of the same size never show the kept pixels.
TEST(ElementRender, ImagesDrawnAgainReuseTheirPixelsOnlyForTheSameSamples) {
  // Every call allocates its own sample buffer, so two images with equal settings still differ in
  // the identity of their samples.
  auto image = [](std::uint8_t red, bool interpolate) {
    DisplayElement::Image im;
    im.params.color_space = vorn_graphics::ImageColorSpace::DeviceRGB{};
    im.params.width = 4;
    im.params.height = 4;
    im.params.image_matrix = {4, 0, 0, 4, 0, 0};
    im.params.ctm = {40, 0, 0, 40, 10, 10};
    im.params.interpolate = interpolate;
    vorn_graphics::Bytes samples;
    for (int i = 0; i < 16; ++i) samples.insert(samples.end(), {red, 0, 255});
    im.samples = std::make_shared<const vorn_graphics::Bytes>(std::move(samples));
    return DisplayElement(std::move(im));
  };
  for (const bool interpolate : {false, true}) {
    SCOPED_TRACE(interpolate);
    const DisplayElement first = image(200, interpolate);
    // Both targets start empty, so equal pixels must come from the two draws and not from what one
    // target already held.
    ElementTarget a, b;
    a.draw(first);
    b.draw(first);
    EXPECT_EQ(a.pixmap.data().size(), b.pixmap.data().size());
    EXPECT_TRUE(std::equal(a.pixmap.data().begin(), a.pixmap.data().end(), b.pixmap.data().begin()));
    EXPECT_EQ(a.pixmap.pixel(30, 30).r, 200);
    for (int round = 0; round < 8; ++round) {
      const std::uint8_t red = static_cast<std::uint8_t>(10 + round * 20);
      ElementTarget c;
      // The image is a temporary and its samples are freed after this statement, so the next round
      // may get the same address with other contents. The red values run from 10 to 150, differ in
      // every round and never equal the earlier 200, so stale pixels would show.
      c.draw(image(red, interpolate));
      EXPECT_EQ(c.pixmap.pixel(30, 30).r, red) << round;
    }
  }
}

}  // namespace
