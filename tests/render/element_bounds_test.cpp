/*
 * Checks the extents computed for display elements: a vertical range, or a full box, in device
 * space. The first tests feed single paths, strokes and images to the functions for each kind, and
 * later ones run whole element lists through the precomputing functions, which return one entry
 * per element at the same index. An empty result stands for an element with no extent, while an
 * unbounded shading gets a huge range instead. The expected values are exact, so changes to
 * margins or rounding show up here.
 */
#include "render/element_bounds.h"

#include <gtest/gtest.h>

#include <limits>

#include "pixmill/pixmap.h"
#include "pixmill_path/path_builder.h"
#include "pixmill_path/transform.h"
#include "render_test_util.h"

namespace {

using namespace vorn_render;
using namespace vorn_render;
using vorn_geometry::ClosePath;
using vorn_geometry::LineTo;
using vorn_geometry::MoveTo;
using vorn_graphics::DisplayElement;
using vorn_graphics::PsPath;

// Spans x from 10 to 30 and y from 20 to 40, the base for the expected boxes below.
const PsPath kBoundsTriangle{MoveTo{10, 20}, LineTo{30, 40}, LineTo{10, 40}, ClosePath{}};

TEST(ElementBounds, Fills) {
  vorn_graphics::FillParams fp;
  EXPECT_EQ(fill_device_y_bbox(kBoundsTriangle, fp), (YBBox{20, 40}));
  EXPECT_EQ(fill_device_full_bbox(kBoundsTriangle, fp.ctm), (BBox2D{10, 20, 30, 40}));
  fp.ctm = {2, 0, 0, 2, 0, 0};
  EXPECT_EQ(fill_device_y_bbox(kBoundsTriangle, fp), (YBBox{40, 80}));
  EXPECT_FALSE(fill_device_y_bbox(PsPath{ClosePath{}}, fp));
}

// A coordinate that is not a number leaves the reach as the other points
// make it; a path of such points alone reaches nowhere.
TEST(ElementBounds, PointsThatAreNotNumbersAreLeftOut) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  vorn_graphics::FillParams fp;
  // Each coordinate is judged by itself: the 5 counts although its x is not a number, and so does
  // the 12 beside a bad y. That leaves x values 30, 12, 10 and y values 40, 5, 45. Curve control
  // points count like end points.
  const PsPath first{MoveTo{nan, nan}, LineTo{30, 40}, vorn_geometry::CurveTo{nan, 5, 12, nan, 10, 45}, ClosePath{}};
  EXPECT_EQ(fill_device_full_bbox(first, fp.ctm), (BBox2D{10, 5, 30, 45}));
  EXPECT_EQ(fill_device_y_bbox(first, fp), (YBBox{5, 45}));
  EXPECT_EQ(ps_path_bbox(PsPath{MoveTo{30, nan}, LineTo{nan, 20}}), (BBox2D{30, 20, 30, 20}));
  EXPECT_FALSE(fill_device_y_bbox(PsPath{MoveTo{nan, nan}, LineTo{nan, nan}}, fp));
}

TEST(ElementBounds, StrokeMarginsFollowTheWidthFloor) {
  vorn_graphics::StrokeParams sp;
  // Thinner than the floor in both cases. The margins match half the floored width times the miter
  // limit: 10 * 1 / 2 = 5 at 300 and 10 * 0.5 / 2 = 2.5 at 150. The plain width would give only
  // 0.5.
  sp.line_width = 0.1;
  sp.miter_limit = 10;
  EXPECT_EQ(stroke_device_y_bbox(kBoundsTriangle, sp, 300), (YBBox{15, 45}));
  EXPECT_EQ(stroke_device_y_bbox(kBoundsTriangle, sp, 150), (YBBox{17.5, 42.5}));
  auto full = stroke_device_full_bbox(kBoundsTriangle, sp, 300);
  EXPECT_EQ(full, (BBox2D{5, 15, 35, 45}));
}

TEST(ElementBounds, Images) {
  vorn_graphics::ImageParams ip;
  ip.width = 4;
  ip.height = 2;
  ip.image_matrix = {4, 0, 0, -2, 0, 2};  // the unit square, flipped
  ip.ctm = {100, 0, 0, 50, 10, 20};
  EXPECT_EQ(image_full_bbox(ip), (BBox2D{10, 20, 110, 70}));
  EXPECT_EQ(image_y_bbox(ip), (YBBox{20, 70}));
  // The determinant is 1 * 4 - 2 * 2 = 0, so the matrix cannot be inverted to find where the
  // samples land, and there is no box.
  ip.image_matrix = {1, 2, 2, 4, 0, 0};  // singular
  EXPECT_FALSE(image_full_bbox(ip));
  EXPECT_FALSE(image_y_bbox(ip));
}

TEST(ElementBounds, ElementKinds) {
  vorn_graphics::DisplayList list;
  list.push(render_test::fill(kBoundsTriangle, 0, 0, 0));  // 0
  list.push(render_test::clip(kBoundsTriangle));           // 1
  list.push(DisplayElement::InitClip{});                   // 2
  list.push(DisplayElement::ErasePage{});                  // 3
  list.push(DisplayElement::AxialShading{});               // 4: no box
  DisplayElement::OptionalContent hidden;                  // 5: hidden, one fill
  hidden.visibility.v = vorn_graphics::OcgVisibility::Single{1, false};
  hidden.content.push(render_test::fill(kBoundsTriangle, 0, 0, 0));
  list.push(hidden);
  // A copy of the element above with a clip added. Hidden content still changes the clip, so this
  // one keeps an extent where the plain hidden fill has none.
  DisplayElement::OptionalContent hidden_clip = hidden;    // 6: hidden, but clips
  hidden_clip.content.push(render_test::clip(kBoundsTriangle));
  list.push(hidden_clip);
  DisplayElement::Group g;                                 // 7
  g.params.bbox = {1, 2, 3, 4};
  list.push(g);
  const auto ys = precompute_bboxes(list.elements, 72);
  ASSERT_EQ(ys.size(), 8u);
  EXPECT_EQ(ys[0], (YBBox{20, 40}));
  EXPECT_FALSE(ys[1] || ys[2] || ys[3] || ys[5]);
  // A shading without a box may paint anywhere, so its range must reach every row of a page.
  EXPECT_EQ(ys[4], (YBBox{0, 1e9}));
  EXPECT_EQ(ys[6], (YBBox{20, 40}));
  EXPECT_EQ(ys[7], (YBBox{2, 4}));
  const auto full = precompute_full_bboxes(list.elements, 72);
  EXPECT_EQ(full[4], (BBox2D{0, 0, 1e9, 1e9}));
  EXPECT_EQ(full[7], (BBox2D{1, 2, 3, 4}));
}

TEST(ElementBounds, ShadingBoxIsMappedAndRounded) {
  const vorn_graphics::Rect4 box{0, 0, 1, 1};
  EXPECT_EQ(shading_full_bbox(box, {0.1, 0, 0, 0.2, 0.3, 0}), (BBox2D{0.3, 0, 0.4, 0.2}));
}

TEST(ElementBounds, PathDeviceBox) {
  vorn_pixmill_path::PathBuilder pb;
  pb.move_to(10.5f, 20.2f);
  pb.line_to(30.1f, 20.2f);
  pb.line_to(30.1f, 40.0f);
  pb.close();
  auto path = std::move(pb).finish();
  ASSERT_TRUE(path);
  // Edges are rounded outwards and widened by one pixel: 10.5 goes to 10 and then 9, 30.1 to 31
  // and then 32. The second call limits the far edges to the target size, 20 by 30.
  EXPECT_EQ(path_device_bbox(*path, vorn_pixmill_path::Transform::identity(), 100, 100), (IntBox{9, 19, 32, 41}));
  EXPECT_EQ(path_device_bbox(*path, vorn_pixmill_path::Transform::identity(), 20, 30), (IntBox{9, 19, 20, 30}));
}

TEST(ElementBounds, NestingPastTheCapHasNoExtent) {
  DisplayElement e = render_test::fill(kBoundsTriangle, 0, 0, 0);
  for (int i = 0; i < 300; ++i) {
    DisplayElement::OptionalContent oc;
    // Every level is visible, so the empty result comes from the depth alone.
    oc.visibility.v = vorn_graphics::OcgVisibility::Single{1, true};
    oc.content.push(std::move(e));
    e = std::move(oc);
  }
  EXPECT_FALSE(element_y_bbox(e, 72));
}

}  // namespace
