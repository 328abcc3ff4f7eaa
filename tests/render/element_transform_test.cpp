/*
 * Checks how a display element is rewritten when a further matrix is applied to it. The transform
 * returns a new element and leaves its input as it was. Matrices are composed, boxes and pattern
 * paths held in device space are mapped directly, and nested content is rewritten as well, except
 * for pattern cells. Results are rounded to ten decimals, which lets the tests compare doubles
 * exactly.
 */
#include <gtest/gtest.h>

#include "graphics/display_list.h"
#include "render/element_transform.h"

namespace {

using vorn_graphics::DisplayElement;
using vorn_graphics::Matrix6;
using vorn_render::transform_element_ctm;

// Three corners and a close, so the shape is a triangle. The tests only compare its points.
vorn_graphics::PsPath xform_square() {
  return {vorn_geometry::MoveTo{0, 0}, vorn_geometry::LineTo{1, 0}, vorn_geometry::LineTo{1, 1}, vorn_geometry::ClosePath{}};
}

DisplayElement xform_fill(Matrix6 ctm) {
  DisplayElement::Fill f;
  f.params.ctm = ctm;
  f.path = xform_square();
  return f;
}

}  // namespace

TEST(ElementTransform, MatricesAreComposedAndPathsKept) {
  // The new matrix acts after the one the element carries. Scaling by 2 and then shifting gives
  // the translation (10, 20); the other order would give (20, 40).
  const Matrix6 shift{1, 0, 0, 1, 10, 20};
  const DisplayElement in = xform_fill({2, 0, 0, 2, 0, 0});
  const DisplayElement out = transform_element_ctm(in, shift);
  const auto& f = std::get<DisplayElement::Fill>(out.v);
  EXPECT_EQ(f.params.ctm, (Matrix6{2, 0, 0, 2, 10, 20}));
  EXPECT_EQ(f.path, xform_square());
  EXPECT_EQ(std::get<DisplayElement::Fill>(in.v).params.ctm, (Matrix6{2, 0, 0, 2, 0, 0}));

  // Clip strokes, images and shadings: every carried matrix follows m,
  // shading boxes (shading space) stay.
  DisplayElement::Clip clip;
  // The stroke parameters are optional and carry a matrix of their own, which has to follow along
  // with that of the clip.
  clip.params.stroke.emplace();
  clip.params.stroke->ctm = {1, 0, 0, 1, 1, 1};
  const auto c = std::get<DisplayElement::Clip>(transform_element_ctm(clip, shift).v);
  EXPECT_EQ(c.params.ctm, (Matrix6{1, 0, 0, 1, 10, 20}));
  EXPECT_EQ(c.params.stroke->ctm, (Matrix6{1, 0, 0, 1, 11, 21}));
  DisplayElement::AxialShading ax;
  ax.params.bbox = vorn_graphics::Rect4{0, 0, 5, 5};
  const auto a = std::get<DisplayElement::AxialShading>(transform_element_ctm(ax, shift).v);
  // The shading starts with the identity, so the composed matrix is the shift itself.
  EXPECT_EQ(a.params.ctm, shift);
  EXPECT_EQ(a.params.bbox, (vorn_graphics::Rect4{0, 0, 5, 5}));
  DisplayElement::Image im;
  im.samples = std::make_shared<const vorn_graphics::Bytes>(vorn_graphics::Bytes{1, 2, 3});
  const auto i = std::get<DisplayElement::Image>(transform_element_ctm(im, shift).v);
  EXPECT_EQ(i.params.ctm, shift);
  EXPECT_EQ(i.samples.get(), im.samples.get());  // shared, not copied

  // With the identity every entry is only rounded to ten decimals.
  const auto r = std::get<DisplayElement::Fill>(
      transform_element_ctm(xform_fill({0.1 + 0.2, 0, 0, 1, 0, 0}), vorn_graphics::kIdentity6).v);
  EXPECT_EQ(r.params.ctm[0], 0.3);

  for (const DisplayElement& plain : {DisplayElement(DisplayElement::InitClip{}),
                                      DisplayElement(DisplayElement::ErasePage{}),
                                      DisplayElement(DisplayElement::Text{})}) {
    EXPECT_EQ(transform_element_ctm(plain, shift).kind(), plain.kind());
  }
}

TEST(ElementTransform, DeviceBoxesAndPatternAreasAreMapped) {
  DisplayElement::Group g;
  g.params.bbox = {0, 0, 10, 5};
  g.content.push(xform_fill(vorn_graphics::kIdentity6));
  // Sends (x, y) to (-y, x). The corners of the 10 by 5 box go to (0, 0), (0, 10), (-5, 0) and
  // (-5, 10), and the new box is the smallest one around them, so its minimum comes from a
  // different corner than before.
  const Matrix6 rot{0, 1, -1, 0, 0, 0};
  const auto out = std::get<DisplayElement::Group>(transform_element_ctm(g, rot).v);
  EXPECT_EQ(out.params.bbox, (vorn_graphics::Rect4{-5, 0, 0, 10}));
  ASSERT_EQ(out.content.size(), 1u);
  EXPECT_EQ(std::get<DisplayElement::Fill>(out.content.elements[0].v).params.ctm, rot);

  DisplayElement::PatternFill pf;
  pf.params.path = {vorn_geometry::MoveTo{0.1, 0.2}, vorn_geometry::CurveTo{0.1, 0.2, 1, 1, 2, 2}, vorn_geometry::ClosePath{}};
  // The pattern matrix already carries the shift to the cell when it is placed. Changing the
  // matrices inside the cell too would apply the shift twice.
  pf.params.cell.push(xform_fill({3, 0, 0, 3, 0, 0}));
  const auto p = std::get<DisplayElement::PatternFill>(transform_element_ctm(pf, {1, 0, 0, 1, 0.2, 0.1}).v);
  const auto& mv = std::get<vorn_geometry::MoveTo>(p.params.path[0]);
  EXPECT_EQ(mv.x, 0.3);  // 0.1 + 0.2 rounded, not 0.30000000000000004
  EXPECT_EQ(mv.y, 0.3);
  EXPECT_EQ(std::get<vorn_geometry::CurveTo>(p.params.path[1]).x3, 2.2);
  EXPECT_EQ(p.params.matrix, (Matrix6{1, 0, 0, 1, 0.2, 0.1}));
  // The cell is placed by the pattern matrix and keeps its own.
  EXPECT_EQ(std::get<DisplayElement::Fill>(p.params.cell.elements[0].v).params.ctm, (Matrix6{3, 0, 0, 3, 0, 0}));
}

TEST(ElementTransform, SoftMaskGetsAFreshMaskSlot) {
  DisplayElement::SoftMasked sm;
  sm.params.bbox = {0, 0, 4, 4};
  sm.params.clip_bounds = vorn_graphics::Rect4{1, 1, 2, 2};
  sm.mask.push(xform_fill(vorn_graphics::kIdentity6));
  sm.content.push(xform_fill(vorn_graphics::kIdentity6));
  // Fills the slot of the input so that the checks can tell a new, empty cache from a shared one.
  // A raster made for the old position would not fit the moved mask.
  sm.mask_cache->slot.emplace(std::make_shared<vorn_graphics::MaskRaster>());
  const auto out = std::get<DisplayElement::SoftMasked>(transform_element_ctm(sm, {2, 0, 0, 2, 1, 0}).v);
  EXPECT_NE(out.mask_cache.get(), sm.mask_cache.get());
  EXPECT_FALSE(out.mask_cache->slot.has_value());
  EXPECT_TRUE(sm.mask_cache->slot.has_value());
  // Each coordinate is doubled and x then moves by 1: 0 to 4 becomes 1 to 9 in x and 0 to 8 in y.
  // The clip bounds follow the same rule.
  EXPECT_EQ(out.params.bbox, (vorn_graphics::Rect4{1, 0, 9, 8}));
  EXPECT_EQ(out.params.clip_bounds, (vorn_graphics::Rect4{3, 2, 5, 4}));
  EXPECT_EQ(std::get<DisplayElement::Fill>(out.mask.elements[0].v).params.ctm, (Matrix6{2, 0, 0, 2, 1, 0}));
  EXPECT_EQ(std::get<DisplayElement::Fill>(out.content.elements[0].v).params.ctm, (Matrix6{2, 0, 0, 2, 1, 0}));
}

TEST(ElementTransform, DeepNestingDoesNotRecurse) {
  // A chain of optional-content elements far deeper than any stack would
  // take recursively.
  DisplayElement top = xform_fill(vorn_graphics::kIdentity6);
  for (int i = 0; i < 20000; ++i) {
    DisplayElement::OptionalContent oc;
    // Moving the chain into each new level keeps the build linear; copying it would repeat all
    // inner levels every time.
    oc.content.push(std::move(top));
    top = DisplayElement(std::move(oc));
  }
  const DisplayElement out = transform_element_ctm(top, {1, 0, 0, 1, 5, 5});
  const DisplayElement* e = &out;
  int depth = 0;
  // The walk down uses a pointer and a loop, so the check itself needs no deep stack either. It
  // ends at the fill, where the lookup returns null, and the count shows that no level was lost.
  while (const auto* oc = e->get_if<DisplayElement::OptionalContent>()) {
    ASSERT_EQ(oc->content.size(), 1u);
    e = &oc->content.elements[0];
    ++depth;
  }
  EXPECT_EQ(depth, 20000);
  EXPECT_EQ(std::get<DisplayElement::Fill>(e->v).params.ctm, (Matrix6{1, 0, 0, 1, 5, 5}));
}
